import { describe, expect, it, vi } from 'vitest';
import { Channel } from './channel';
import { createBridge } from './core';
import { recordingDoor } from './test-door';

type Arrival = [number, string] | ['end', number];

function feed(arrivals: Arrival[], after: Arrival[] = []) {
	const door = recordingDoor();
	const bridge = createBridge(door.open);
	const unregister = vi.spyOn(bridge, 'unregisterCallback');
	const got: string[] = [];
	const channel = new Channel<string>((m) => got.push(m), bridge);
	const send = (list: Arrival[]) => {
		for (const [a, b] of list) {
			if (a === 'end') bridge.receive({ kind: 'channel-end', id: channel.id, index: b });
			else bridge.receive({ kind: 'channel', id: channel.id, index: a, message: b });
		}
	};
	send(arrivals);
	const closedAfterArrivals = unregister.mock.calls.some(([id]) => id === channel.id);
	send(after);
	return { got, closedAfterArrivals, channel, bridge, door };
}

describe('Channel', () => {
	it.each<{ name: string; arrivals: Arrival[]; expected: string[]; closed: boolean }>([
		{ name: 'in order', arrivals: [[0, 'a'], [1, 'b'], [2, 'c']], expected: ['a', 'b', 'c'], closed: false },
		{ name: '0, 2, 1', arrivals: [[0, 'a'], [2, 'c'], [1, 'b']], expected: ['a', 'b', 'c'], closed: false },
		{ name: 'reversed', arrivals: [[3, 'd'], [2, 'c'], [1, 'b'], [0, 'a']], expected: ['a', 'b', 'c', 'd'], closed: false },
		{ name: 'gap not filled holds the rest', arrivals: [[0, 'a'], [2, 'c'], [3, 'd']], expected: ['a'], closed: false },
		{ name: 'duplicates are handed over once', arrivals: [[0, 'a'], [0, 'x'], [2, 'c'], [2, 'y'], [1, 'b']], expected: ['a', 'b', 'c'], closed: false },
		{ name: 'end after the last message closes at once', arrivals: [[0, 'a'], [1, 'b'], ['end', 2]], expected: ['a', 'b'], closed: true },
		{ name: 'end before the last message closes after it', arrivals: [[0, 'a'], ['end', 3], [2, 'c'], [1, 'b']], expected: ['a', 'b', 'c'], closed: true },
		{ name: 'end of an empty channel', arrivals: [['end', 0]], expected: [], closed: true },
		{ name: 'messages at or past the end are dropped', arrivals: [['end', 1], [1, 'x'], [0, 'a']], expected: ['a'], closed: true },
		{ name: 'bad indexes are ignored', arrivals: [[-1, 'x'], [0.5, 'y'], [0, 'a']], expected: ['a'], closed: false }
	])('delivers strictly in index order: $name', ({ arrivals, expected, closed }) => {
		const { got, closedAfterArrivals } = feed(arrivals);
		expect(got).toEqual(expected);
		expect(closedAfterArrivals).toBe(closed);
	});

	it('receives nothing more once closed', () => {
		const { got } = feed(
			[[0, 'a'], ['end', 1]],
			[[1, 'late'], [2, 'later']]
		);
		expect(got).toEqual(['a']);
	});

	it('not closed while a message below the end marker is missing', () => {
		const { got, closedAfterArrivals } = feed([[1, 'b'], ['end', 2]]);
		expect(got).toEqual([]);
		expect(closedAfterArrivals).toBe(false);
	});

	it('keeps in-order messages for a handler set later', () => {
		const bridge = createBridge(recordingDoor().open);
		const channel = new Channel<number>(undefined, bridge);
		bridge.receive({ kind: 'channel', id: channel.id, index: 1, message: 11 });
		bridge.receive({ kind: 'channel', id: channel.id, index: 0, message: 10 });
		bridge.receive({ kind: 'channel-end', id: channel.id, index: 3 });
		const got: number[] = [];
		channel.onmessage = (m) => got.push(m);
		bridge.receive({ kind: 'channel', id: channel.id, index: 2, message: 12 });
		expect(got).toEqual([10, 11, 12]);
	});

	it('a throwing handler does not hold back the following messages', () => {
		const reportError = vi.fn();
		vi.stubGlobal('reportError', reportError);
		const bridge = createBridge(recordingDoor().open);
		const got: number[] = [];
		const channel = new Channel<number>((m) => {
			got.push(m);
			if (m === 0) throw new Error('boom');
		}, bridge);
		bridge.receive({ kind: 'channel', id: channel.id, index: 1, message: 1 });
		bridge.receive({ kind: 'channel', id: channel.id, index: 0, message: 0 });
		expect(got).toEqual([0, 1]);
		expect(reportError).toHaveBeenCalledOnce();
		vi.unstubAllGlobals();
	});

	it('travels inside command arguments as its marker text', () => {
		const door = recordingDoor();
		const bridge = createBridge(door.open);
		const channel = new Channel(() => {}, bridge);
		void bridge.invoke('plugin:global-shortcut|register', {
			shortcuts: ['Alt+Space'],
			handler: channel
		});
		expect(door.last().args).toEqual({
			shortcuts: ['Alt+Space'],
			handler: `__CHANNEL__:${channel.id}`
		});
	});
});
