// What every part of the settings window shares: the bridge to the back end, and a promise that
// settles once the back end has loaded the stored settings (reads made before then may see
// defaults). Pages take no properties, so they find both here.
import { getContext, setContext } from 'svelte';
import type { Bridge, EventRecord, UnlistenFn } from '$lib/bridge';
import { defaultBridge } from '$lib/bridge/default';

export interface SettingsContext {
	bridge: Bridge;
	loaded: Promise<void>;
}

const KEY = Symbol('zonvo-settings');

export function provideSettings(context: SettingsContext): void {
	setContext(KEY, context);
}

/** The window's settings context; outside a settings window, the page's default bridge. */
export function settingsContext(): SettingsContext {
	return getContext<SettingsContext | undefined>(KEY) ?? { bridge: defaultBridge(), loaded: Promise.resolve() };
}

/** A context map for mounting a settings component on its own (tests, previews). */
export function settingsContextMap(bridge: Bridge, loaded: Promise<void> = Promise.resolve()) {
	return new Map<unknown, unknown>([[KEY, { bridge, loaded } satisfies SettingsContext]]);
}

/** A command's reply, or `undefined` when it failed: the pages show no failures of their own. */
export async function attempt<T = unknown>(
	bridge: Bridge,
	cmd: string,
	args: Record<string, unknown> = {}
): Promise<{ ok: true; value: T } | { ok: false; error: unknown }> {
	try {
		return { ok: true, value: await bridge.invoke<T>(cmd, args) };
	} catch (error) {
		return { ok: false, error };
	}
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

export { isRecord } from '$lib/bridge/core';

/** Tells every window (this one included) that a setting changed; false when it could not. */
export async function announce(bridge: Bridge, change: Record<string, unknown>): Promise<boolean> {
	try {
		await bridge.emit('settings-changed', change);
		return true;
	} catch {
		return false;
	}
}
