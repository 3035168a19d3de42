import type { UnlistenFn } from './core';
import { defaultBridge } from './default';
import type { EventRecord } from './messages';

export { Channel } from './channel';
export { Resource } from './resource';
export { createBridge, type Bridge, type UnlistenFn } from './core';
export type { EventRecord } from './messages';

/** Calls a command; rejects with the command's error value. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
	return defaultBridge().invoke<T>(cmd, args);
}

/** Listens to an event from the back end or any window; resolves to the stop function. */
export function listen<T = unknown>(
	event: string,
	handler: (event: EventRecord<T>) => void
): Promise<UnlistenFn> {
	return defaultBridge().listen<T>(event, handler);
}

/** Sends an event to every listener in every window, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
	return defaultBridge().emit(event, payload);
}

export function transformCallback(callback: (data: unknown) => void): number {
	return defaultBridge().transformCallback(callback);
}

export function unregisterCallback(id: number): void {
	defaultBridge().unregisterCallback(id);
}
