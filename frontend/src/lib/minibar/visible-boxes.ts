// Tells the shell where the minibar's page paints: the record button, and its badge, bubbles and
// toast while they show. A desktop without a compositing manager cannot blend the see-through
// window with what lies below, so the shell cuts the window to these boxes; elsewhere nothing of it
// is drawn and clicks reach the window below.
import type { Bridge } from '$lib/bridge';

export const VISIBLE_BOXES_COMMAND = 'set_minibar_visible_boxes';

/** Marks an element whose box the page paints (the attribute's presence is what counts). */
export const DRAWN_ATTRIBUTE = 'data-drawn';

export interface VisibleBox {
	x: number;
	y: number;
	width: number;
	height: number;
	radius: number;
}

// Hundredths of a pixel: finer than any screen, coarse enough that layout noise is no change.
function hundredths(value: number): number {
	return Math.round(value * 100) / 100;
}

// The first length of the top-left corner's radius: "18px", "50%" (of the box's smaller side).
function cornerRadius(element: Element, width: number, height: number): number {
	const text = getComputedStyle(element).borderTopLeftRadius.trim().split(/\s+/)[0] ?? '';
	const value = Number.parseFloat(text);
	if (!Number.isFinite(value) || value <= 0) return 0;
	const radius = text.endsWith('%') ? (Math.min(width, height) * value) / 100 : value;
	return Math.min(radius, Math.min(width, height) / 2);
}

// Still coming in: an entrance (a finite keyframe animation, such as a fade and slide) is
// running. Cut out of a desktop without a compositing manager, a half-transparent element shows
// dark, so it is shown only once it has arrived; an endless pulse is part of the look, and a
// transition (a hover's growth) is no entrance.
function arriving(element: Element): boolean {
	if (typeof element.getAnimations !== 'function') return false;
	return element
		.getAnimations()
		.some(
			(animation) =>
				'animationName' in animation &&
				animation.playState === 'running' &&
				animation.effect?.getTiming().iterations !== Infinity
		);
}

/**
 * The boxes of the drawn elements under `root` that show. Each takes its layout size around the
 * centre it is drawn at: a hover or pulse that scales an element for a moment moves no edge, and
 * an element that is still coming in counts from the end of its entrance.
 */
export function measureVisibleBoxes(root: ParentNode): VisibleBox[] {
	const boxes: VisibleBox[] = [];
	for (const element of root.querySelectorAll<HTMLElement>(`[${DRAWN_ATTRIBUTE}]`)) {
		if (arriving(element)) continue;
		const width = element.offsetWidth;
		const height = element.offsetHeight;
		if (!(width > 0 && height > 0)) continue;
		const rect = element.getBoundingClientRect();
		const centreX = rect.left + rect.width / 2;
		const centreY = rect.top + rect.height / 2;
		boxes.push({
			x: hundredths(centreX - width / 2),
			y: hundredths(centreY - height / 2),
			width: hundredths(width),
			height: hundredths(height),
			radius: hundredths(cornerRadius(element, width, height))
		});
	}
	return boxes;
}

export interface ReporterOptions {
	/** Runs the measurement once the page has laid out and painted its change. */
	schedule?: (run: () => void) => void;
}

// A little after the change: long enough for it to be painted, so a growing shape never shows a
// box that is still unpainted (black on a desktop without a compositing manager). Not the page's
// frames: a web view that is mostly or wholly cut away runs them rarely or not at all.
const SETTLE_MS = 50;
function afterPaint(run: () => void) {
	setTimeout(run, SETTLE_MS);
}

/**
 * Reports the drawn boxes under `root` now and again whenever they may have changed (an element
 * added, removed, restyled or resized, an animation or transition ended, the window resized); the
 * same boxes twice are sent once. Returns the function that stops the reporting.
 */
export function reportVisibleBoxes(bridge: Bridge, root: HTMLElement, options: ReporterOptions = {}): () => void {
	const schedule = options.schedule ?? afterPaint;
	let last = '';
	let pending = false;
	let stopped = false;
	let failureLogged = false;

	function measure() {
		pending = false;
		if (stopped) return;
		const boxes = measureVisibleBoxes(root);
		watchSizes();
		const text = JSON.stringify(boxes);
		if (text === last) return;
		last = text;
		bridge.invoke(VISIBLE_BOXES_COMMAND, { boxes }).catch((error: unknown) => {
			// A shell that cannot cut the window shows it whole: the page works on regardless.
			if (!failureLogged) console.warn('The minibar could not report where it paints:', error);
			failureLogged = true;
			// Told again at the next change.
			if (last === text) last = '';
		});
	}

	function changed() {
		if (pending || stopped) return;
		pending = true;
		schedule(measure);
	}

	// An element's size can change with nothing in the tree changing (a font loaded, a line wrapped).
	const resizes = typeof ResizeObserver === 'function' ? new ResizeObserver(changed) : null;
	const watched = new Set<Element>();
	function watchSizes() {
		if (!resizes) return;
		for (const element of root.querySelectorAll(`[${DRAWN_ATTRIBUTE}]`)) {
			if (watched.has(element)) continue;
			watched.add(element);
			resizes.observe(element);
		}
		for (const element of watched) {
			if (root.contains(element)) continue;
			watched.delete(element);
			resizes.unobserve(element);
		}
	}

	const mutations = new MutationObserver(changed);
	mutations.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
	const ended = ['animationend', 'animationcancel', 'transitionend', 'transitioncancel'];
	for (const type of ended) root.addEventListener(type, changed, true);
	window.addEventListener('resize', changed);
	changed();

	return () => {
		stopped = true;
		mutations.disconnect();
		resizes?.disconnect();
		for (const type of ended) root.removeEventListener(type, changed, true);
		window.removeEventListener('resize', changed);
	};
}
