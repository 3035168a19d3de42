// What every part of the settings window shares: the bridge to the back end, a promise that
// settles once the back end has loaded the stored settings (reads made before then may see
// defaults), and the window's toasts. Pages take no properties, so they find all three here.
import { getContext, setContext } from 'svelte';
import type { Bridge, EventRecord, UnlistenFn } from '$lib/bridge';
import { isRecord } from '$lib/bridge/core';
import { defaultBridge } from '$lib/bridge/default';
import { toastStore, type ToastStore } from '$lib/toast/toast-store.svelte';
import { failureText } from './failures';

export interface SettingsContext {
	bridge: Bridge;
	loaded: Promise<void>;
	toasts: ToastStore;
}

const KEY = Symbol('zonvo-settings');

export function provideSettings(context: SettingsContext): void {
	setContext(KEY, context);
}

/** The window's settings context; outside a settings window, the page's default bridge. */
export function settingsContext(): SettingsContext {
	return (
		getContext<SettingsContext | undefined>(KEY) ?? {
			bridge: defaultBridge(),
			loaded: Promise.resolve(),
			toasts: toastStore
		}
	);
}

/** A context map for mounting a settings component on its own (tests, previews). */
export function settingsContextMap(
	bridge: Bridge,
	loaded: Promise<void> = Promise.resolve(),
	toasts: ToastStore = toastStore
) {
	return new Map<unknown, unknown>([[KEY, { bridge, loaded, toasts } satisfies SettingsContext]]);
}

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

/** A command's reply, or its refusal; the caller decides what the user sees of it. */
export async function attempt<T = unknown>(
	bridge: Bridge,
	cmd: string,
	args: Record<string, unknown> = {}
): Promise<Outcome<T>> {
	try {
		return { ok: true, value: await bridge.invoke<T>(cmd, args) };
	} catch (error) {
		return { ok: false, error };
	}
}

/** Long enough to read a back-end reason of a line or two. */
export const FAILURE_TOAST_MS = 8000;

/** Shows a refusal in a toast of the window: `what` failed, and why. */
export function reportFailure(toasts: ToastStore, what: string, error: unknown): void {
	toasts.push({ variant: 'error', title: what, message: failureText(error), timeoutMs: FAILURE_TOAST_MS });
}

/**
 * A command the user asked for where nothing beside the control can hold a message (a switch, a
 * choice, a delete button): a refusal is shown in a toast titled `what`.
 */
export async function act<T = unknown>(
	context: SettingsContext,
	what: string,
	cmd: string,
	args: Record<string, unknown> = {}
): Promise<Outcome<T>> {
	const outcome = await attempt<T>(context.bridge, cmd, args);
	if (!outcome.ok) reportFailure(context.toasts, what, outcome.error);
	return outcome;
}

/**
 * The event listeners of one shown component. A listener whose registration answers after the
 * component was removed is stopped at once, so no handler outlives its page.
 */
export function listenerSet(bridge: Bridge) {
	let stops: UnlistenFn[] = [];
	let closed = false;

	async function add<T = unknown>(event: string, handler: (payload: T) => void): Promise<void> {
		if (closed) return;
		let stop: UnlistenFn;
		try {
			stop = await bridge.listen<T>(event, (record: EventRecord<T>) => {
				if (!closed) handler(record.payload);
			});
		} catch {
			return;
		}
		if (closed) void stop().catch(() => {});
		else stops.push(stop);
	}

	function close(): void {
		closed = true;
		for (const stop of stops) void stop().catch(() => {});
		stops = [];
	}

	return {
		add,
		close,
		get closed() {
			return closed;
		}
	};
}

export type ListenerSet = ReturnType<typeof listenerSet>;

export { isRecord };

/** Calls `apply` with each privacy mode another page announces, while the listeners live. */
export function followPrivacy(listeners: ListenerSet, apply: (on: boolean) => void): Promise<void> {
	return listeners.add('settings-changed', (payload) => {
		if (isRecord(payload) && typeof payload.privacyMode === 'boolean') apply(payload.privacyMode);
	});
}

/** Tells every window (this one included) that a setting changed; false when it could not. */
export async function announce(bridge: Bridge, change: Record<string, unknown>): Promise<boolean> {
	try {
		await bridge.emit('settings-changed', change);
		return true;
	} catch {
		return false;
	}
}
