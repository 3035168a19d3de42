import type { Bridge } from './core';
import { defaultBridge } from './default';

/** A shell-side object known to the page by its id. */
export class Resource {
	readonly rid: number;
	#bridge: Bridge;

	constructor(rid: number, bridge: Bridge = defaultBridge()) {
		this.rid = rid;
		this.#bridge = bridge;
	}

	async close(): Promise<void> {
		await this.#bridge.invoke('plugin:resources|close', { rid: this.rid });
	}
}
