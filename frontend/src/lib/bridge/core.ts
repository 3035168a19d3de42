import type { Door, OpenDoor } from './door';
import type { EventRecord } from './messages';

export type UnlistenFn = () => Promise<void>;

/** Receiving end of a channel, fed by the bridge in arrival order. */
export interface ChannelSink {
	message(index: number, message: unknown): void;
	end(index: number): void;
}

export interface Bridge {
	invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
	listen<T = unknown>(event: string, handler: (event: EventRecord<T>) => void): Promise<UnlistenFn>;
	emit(event: string, payload?: unknown): Promise<void>;
	transformCallback(callback: (data: unknown) => void): number;
	registerChannel(sink: ChannelSink): number;
	unregisterCallback(id: number): void;
	/** Entry for everything the shell sends: replies, events, channel messages and ends. */
	receive(message: unknown): void;
}

interface Pending {
	resolve(value: unknown): void;
	reject(error: unknown): void;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function describe(error: unknown): string {
	return error instanceof Error ? error.message : String(error);
}

function isIndex(value: unknown): value is number {
	return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

// A throwing handler must not keep later messages from being handed over.
export function reportHandlerError(error: unknown): void {
	if (typeof globalThis.reportError === 'function') globalThis.reportError(error);
	else
		setTimeout(() => {
			throw error;
		});
}

// Callback ids are random so that a stale registration left in the shell by an earlier load of
// the page can never reach a handler of this one.
function randomId(taken: (id: number) => boolean): number {
	const buffer = new Uint32Array(1);
	for (;;) {
		crypto.getRandomValues(buffer);
		const id = buffer[0];
		if (id !== 0 && !taken(id)) return id;
	}
}

export function createBridge(openDoor: OpenDoor): Bridge {
	const callbacks = new Map<number, (data: unknown) => void>();
	const channels = new Map<number, ChannelSink>();
	const pending = new Map<number, Pending>();
	let nextInvokeId = 1;
	let door: Door | null = null;

	const taken = (id: number) => callbacks.has(id) || channels.has(id);

	function receive(raw: unknown): void {
		let message = raw;
		if (typeof raw === 'string') {
			try {
				message = JSON.parse(raw);
			} catch {
				return;
			}
		}
		if (!isRecord(message)) return;
		switch (message.kind) {
			case 'reply': {
				const id = message.id as number;
				const waiter = pending.get(id);
				if (!waiter) return;
				pending.delete(id);
				if (message.ok === true) waiter.resolve(message.value ?? null);
				else waiter.reject(message.error);
				return;
			}
			case 'event': {
				const callback = callbacks.get(message.handler as number);
				if (!callback || !isRecord(message.event)) return;
				try {
					callback(message.event);
				} catch (error) {
					reportHandlerError(error);
				}
				return;
			}
			case 'channel': {
				if (!isIndex(message.index)) return;
				channels.get(message.id as number)?.message(message.index, message.message);
				return;
			}
			case 'channel-end': {
				if (!isIndex(message.index)) return;
				channels.get(message.id as number)?.end(message.index);
				return;
			}
		}
	}

	function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
		return new Promise<T>((resolve, reject) => {
			const id = nextInvokeId++;
			let body: string;
			try {
				body = JSON.stringify({ id, cmd, args });
			} catch (error) {
				reject(`Invalid command arguments: ${describe(error)}`);
				return;
			}
			pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
			try {
				door ??= openDoor(receive);
				door.send(body, id);
			} catch (error) {
				pending.delete(id);
				reject(`Bridge request failed: ${describe(error)}`);
			}
		});
	}

	function transformCallback(callback: (data: unknown) => void): number {
		const id = randomId(taken);
		callbacks.set(id, callback);
		return id;
	}

	function registerChannel(sink: ChannelSink): number {
		const id = randomId(taken);
		channels.set(id, sink);
		return id;
	}

	function unregisterCallback(id: number): void {
		callbacks.delete(id);
		channels.delete(id);
	}

	async function listen<T>(
		event: string,
		handler: (event: EventRecord<T>) => void
	): Promise<UnlistenFn> {
		const handlerId = transformCallback(handler as (data: unknown) => void);
		let eventId: number;
		try {
			eventId = await invoke<number>('plugin:event|listen', {
				event,
				target: { kind: 'Any' },
				handler: handlerId
			});
		} catch (error) {
			unregisterCallback(handlerId);
			throw error;
		}
		let stopped = false;
		return async () => {
			if (stopped) return;
			stopped = true;
			unregisterCallback(handlerId);
			await invoke('plugin:event|unlisten', { event, eventId });
		};
	}

	async function emit(event: string, payload?: unknown): Promise<void> {
		await invoke('plugin:event|emit', { event, payload: payload ?? null });
	}

	return { invoke, listen, emit, transformCallback, registerChannel, unregisterCallback, receive };
}
