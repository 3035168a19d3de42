import { reportHandlerError, type Bridge } from './core';
import { defaultBridge } from './default';
import { CHANNEL_PREFIX } from './messages';

/**
 * A stream of messages from the shell, passed to a command as an argument. Messages reach the
 * handler strictly in index order; the end marker closes the channel once every message
 * before it has been handed over.
 */
export class Channel<T = unknown> {
	readonly id: number;
	#bridge: Bridge;
	#handler: ((message: T) => void) | undefined;
	#next = 0;
	#held = new Map<number, T>();
	#end: number | null = null;
	#closed = false;
	// In-order messages that came before any handler was set; nothing is lost by setting it late.
	#waiting: T[] = [];

	constructor(onmessage?: (message: T) => void, bridge: Bridge = defaultBridge()) {
		this.#bridge = bridge;
		this.#handler = onmessage;
		this.id = bridge.registerChannel({
			message: (index, message) => this.#arrive(index, message as T),
			end: (index) => this.#arriveEnd(index)
		});
	}

	get onmessage(): ((message: T) => void) | undefined {
		return this.#handler;
	}

	set onmessage(handler: ((message: T) => void) | undefined) {
		this.#handler = handler;
		if (!handler) return;
		while (this.#waiting.length > 0 && this.#handler === handler) {
			this.#hand(this.#waiting.shift() as T);
		}
	}

	toJSON(): string {
		return `${CHANNEL_PREFIX}${this.id}`;
	}

	#arrive(index: number, message: T): void {
		if (this.#closed || index < this.#next || this.#held.has(index)) return;
		if (this.#end !== null && index >= this.#end) return;
		this.#held.set(index, message);
		while (this.#held.has(this.#next)) {
			const next = this.#held.get(this.#next) as T;
			this.#held.delete(this.#next);
			this.#next += 1;
			if (this.#handler && this.#waiting.length === 0) this.#hand(next);
			else this.#waiting.push(next);
		}
		this.#closeIfDone();
	}

	#arriveEnd(index: number): void {
		if (this.#closed || this.#end !== null) return;
		this.#end = index;
		for (const held of this.#held.keys()) if (held >= index) this.#held.delete(held);
		this.#closeIfDone();
	}

	#closeIfDone(): void {
		if (this.#end !== null && this.#next >= this.#end) {
			this.#closed = true;
			this.#held.clear();
			this.#bridge.unregisterCallback(this.id);
		}
	}

	#hand(message: T): void {
		try {
			this.#handler?.(message);
		} catch (error) {
			reportHandlerError(error);
		}
	}
}
