import { afterEach, describe, expect, it, vi } from 'vitest';
import { measureVisibleBoxes, reportVisibleBoxes, VISIBLE_BOXES_COMMAND } from './visible-boxes';
import { fakeShell } from './test-shell';

// happy-dom lays nothing out: each drawn element is given its layout size and the box it is drawn
// in (which a transform may scale or move).
interface Layout {
	width: number;
	height: number;
	drawn: { left: number; top: number; width: number; height: number };
	radius?: string;
}

function drawn(layout: Layout, tag = 'div'): HTMLElement {
	const element = document.createElement(tag);
	element.setAttribute('data-drawn', '');
	placed(element, layout);
	return element;
}

function placed(element: HTMLElement, layout: Layout) {
	Object.defineProperty(element, 'offsetWidth', { configurable: true, get: () => layout.width });
	Object.defineProperty(element, 'offsetHeight', { configurable: true, get: () => layout.height });
	const { left, top, width, height } = layout.drawn;
	element.getBoundingClientRect = () => new DOMRect(left, top, width, height);
	if (layout.radius) element.style.borderRadius = layout.radius;
}

// The record button of the 220 x 90 window: 36 px, centred, 14 px above the lower edge.
const BUTTON: Layout = { width: 36, height: 36, drawn: { left: 92, top: 40, width: 36, height: 36 }, radius: '50%' };
const BUTTON_BOX = { x: 92, y: 40, width: 36, height: 36, radius: 18 };

let roots: HTMLElement[] = [];
function root(...children: HTMLElement[]) {
	const element = document.createElement('div');
	element.append(...children);
	document.body.append(element);
	roots.push(element);
	return element;
}

afterEach(() => {
	for (const element of roots) element.remove();
	roots = [];
});

describe('measureVisibleBoxes', () => {
	it.each([
		['a round button', BUTTON, BUTTON_BOX],
		[
			'a button scaled up by a hover keeps its edges',
			{ ...BUTTON, drawn: { left: 90.56, top: 38.56, width: 38.88, height: 38.88 } },
			BUTTON_BOX
		],
		[
			'a pill: its radius is at most half its height',
			{ width: 60, height: 12, drawn: { left: 80, top: 70, width: 60, height: 12 }, radius: '9999px' },
			{ x: 80, y: 70, width: 60, height: 12, radius: 6 }
		],
		[
			'a bubble sliding in is measured where it is drawn',
			{ width: 180.333, height: 28, drawn: { left: 19.8333, top: 10, width: 180.333, height: 28 }, radius: '8px' },
			{ x: 19.83, y: 10, width: 180.33, height: 28, radius: 8 }
		],
		[
			'square corners',
			{ width: 216, height: 16, drawn: { left: 2, top: 1, width: 216, height: 16 } },
			{ x: 2, y: 1, width: 216, height: 16, radius: 0 }
		]
	])('%s', (_name, layout, box) => {
		expect(measureVisibleBoxes(root(drawn(layout)))).toEqual([box]);
	});

	it('counts an element that comes in from the end of its entrance; a pulse or a hover\'s growth does not hold it back', () => {
		const keyframes = (playState: string, iterations: number) => ({
			animationName: 'slide-in',
			playState,
			effect: { getTiming: () => ({ iterations }) }
		});
		const sliding = drawn(BUTTON);
		let entrance = keyframes('running', 1);
		sliding.getAnimations = () => [entrance] as unknown as Animation[];
		const pulsing = drawn({ width: 60, height: 12, drawn: { left: 80, top: 78, width: 60, height: 12 }, radius: '9999px' });
		pulsing.getAnimations = () => [keyframes('running', Infinity)] as unknown as Animation[];
		const growing = drawn({ width: 20, height: 10, drawn: { left: 0, top: 0, width: 20, height: 10 } });
		growing.getAnimations = () =>
			[{ transitionProperty: 'transform', playState: 'running', effect: { getTiming: () => ({ iterations: 1 }) } }] as unknown as Animation[];
		const parent = root(sliding, pulsing, growing);
		const others = [
			{ x: 80, y: 78, width: 60, height: 12, radius: 6 },
			{ x: 0, y: 0, width: 20, height: 10, radius: 0 }
		];
		expect(measureVisibleBoxes(parent)).toEqual(others);
		entrance = keyframes('finished', 1);
		expect(measureVisibleBoxes(parent)).toEqual([BUTTON_BOX, ...others]);
	});

	it('leaves out what does not show and what is not marked as drawn', () => {
		const hidden = drawn({ width: 0, height: 0, drawn: { left: 0, top: 0, width: 0, height: 0 } });
		const plain = document.createElement('div');
		placed(plain, BUTTON);
		expect(measureVisibleBoxes(root(hidden, plain, drawn(BUTTON, 'button')))).toEqual([BUTTON_BOX]);
	});
});

describe('reportVisibleBoxes', () => {
	// The measurements wait for the test's frame; mutation records arrive in a microtask.
	function frames() {
		const queue: (() => void)[] = [];
		return {
			schedule: (run: () => void) => queue.push(run),
			async next() {
				await new Promise((resolve) => setTimeout(resolve, 0));
				for (const run of queue.splice(0)) run();
				await new Promise((resolve) => setTimeout(resolve, 0));
			}
		};
	}

	function reported(shell: ReturnType<typeof fakeShell>) {
		return shell.calls.filter((c) => c.cmd === VISIBLE_BOXES_COMMAND).map((c) => c.args.boxes);
	}

	it('reports the button at once, follows a bubble appearing and going, and stops when told', async () => {
		const shell = fakeShell({ [VISIBLE_BOXES_COMMAND]: null });
		const frame = frames();
		const page = root(drawn(BUTTON, 'button'));
		const stop = reportVisibleBoxes(shell.bridge, page, frame);
		await frame.next();
		expect(reported(shell)).toEqual([[BUTTON_BOX]]);

		const bubbleLayout: Layout = { width: 180, height: 28, drawn: { left: 20, top: 10, width: 180, height: 28 }, radius: '8px' };
		const bubble = drawn(bubbleLayout);
		bubble.textContent = 'Microphone is in use';
		page.prepend(bubble);
		await frame.next();
		const bubbleBox = { x: 20, y: 10, width: 180, height: 28, radius: 8 };
		expect(reported(shell).at(-1)).toEqual([bubbleBox, BUTTON_BOX]);

		// A new text of the same size changes nothing on the screen: nothing is sent.
		bubble.textContent = 'No API Key';
		await frame.next();
		expect(reported(shell)).toHaveLength(2);

		// It grows by a line.
		placed(bubble, { ...bubbleLayout, height: 40, drawn: { ...bubbleLayout.drawn, top: -2, height: 40 } });
		bubble.dispatchEvent(new Event('animationend', { bubbles: true }));
		await frame.next();
		expect(reported(shell).at(-1)).toEqual([{ ...bubbleBox, y: -2, height: 40 }, BUTTON_BOX]);

		bubble.remove();
		await frame.next();
		expect(reported(shell)).toEqual([
			[BUTTON_BOX],
			[bubbleBox, BUTTON_BOX],
			[{ ...bubbleBox, y: -2, height: 40 }, BUTTON_BOX],
			[BUTTON_BOX]
		]);

		stop();
		page.append(drawn(bubbleLayout));
		window.dispatchEvent(new Event('resize'));
		await frame.next();
		expect(reported(shell)).toHaveLength(4);
	});

	it('a shell that refuses the boxes is warned about once and asked again at the next change', async () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
		const shell = fakeShell({
			[VISIBLE_BOXES_COMMAND]: () => {
				throw 'window not found: minibar';
			}
		});
		const frame = frames();
		const button = drawn(BUTTON, 'button');
		const page = root(button);
		const stop = reportVisibleBoxes(shell.bridge, page, frame);
		await frame.next();
		button.setAttribute('aria-label', 'Stop recording');
		await frame.next();
		expect(reported(shell)).toEqual([[BUTTON_BOX], [BUTTON_BOX]]);
		expect(warn).toHaveBeenCalledTimes(1);

		shell.answer(VISIBLE_BOXES_COMMAND, null);
		button.setAttribute('aria-label', 'Start recording');
		await frame.next();
		button.setAttribute('aria-label', 'Stop recording');
		await frame.next();
		expect(reported(shell)).toHaveLength(3);
		stop();
	});
});
