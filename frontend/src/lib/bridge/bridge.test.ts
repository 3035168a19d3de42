import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBridge, type Bridge } from './core';
import type { EventRecord } from './messages';
import { Resource } from './resource';
import { recordingDoor } from './test-door';

function setup() {
	const door = recordingDoor();
	const bridge = createBridge(door.open);
	const reply = (id: number, value: unknown) => bridge.receive({ kind: 'reply', id, ok: true, value });
	const fail = (id: number, error: unknown) => bridge.receive({ kind: 'reply', id, ok: false, error });
	return { door, bridge, reply, fail };
}

// Lets pending promise continuations run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('invoke', () => {
	it('sends one message per call with a fresh id and an empty record by default', () => {
		const { door, bridge } = setup();
		void bridge.invoke('get_hotkey');
		void bridge.invoke('set_hotkey', { hotkey: 'Ctrl+Shift+Space' });

		expect(door.sent).toEqual([
			{ id: door.sent[0].id, cmd: 'get_hotkey', args: {} },
			{ id: door.sent[1].id, cmd: 'set_hotkey', args: { hotkey: 'Ctrl+Shift+Space' } }
		]);
		expect(door.sent[0].id).not.toBe(door.sent[1].id);
	});

	it('settles each call from its own reply, in whatever order replies come', async () => {
		const { door, bridge, reply, fail } = setup();
		const calls = [
			bridge.invoke('get_transcription_mode'),
			bridge.invoke('set_recording_mode', { mode: 'Nope' }),
			bridge.invoke('load_settings'),
			bridge.invoke('get_custom_commands')
		];
		const [a, b, c, d] = door.sent.map((m) => m.id);
		reply(d, [{ id: 1 }]);
		fail(b, 'Invalid recording mode: Nope');
		reply(c, undefined);
		reply(a, 'CloudGroq');

		const outcomes = await Promise.allSettled(calls);
		expect(outcomes).toEqual([
			{ status: 'fulfilled', value: 'CloudGroq' },
			{ status: 'rejected', reason: 'Invalid recording mode: Nope' },
			{ status: 'fulfilled', value: null },
			{ status: 'fulfilled', value: [{ id: 1 }] }
		]);
	});

	it('ignores replies for unknown ids, repeated replies and messages that are not JSON objects', async () => {
		const { door, bridge, reply, fail } = setup();
		const call = bridge.invoke('get_hotkey');
		const id = door.sent[0].id;
		for (const junk of ['not json', '[1,2]', 42, null, { kind: 'nope' }]) bridge.receive(junk);
		reply(id + 1000, 'wrong');
		bridge.receive(JSON.stringify({ kind: 'reply', id, ok: true, value: 'Alt+F1' }));
		fail(id, 'too late');
		await expect(call).resolves.toBe('Alt+F1');
	});

	it('fails without sending when the arguments cannot be written as JSON', async () => {
		const { door, bridge } = setup();
		await expect(bridge.invoke('inject_text', { text: 10n as unknown as string })).rejects.toMatch(
			/^Invalid command arguments: .*BigInt/
		);
		expect(door.sent).toEqual([]);
	});

	it('fails when the door cannot send', async () => {
		const bridge = createBridge(() => ({
			send() {
				throw new Error('handler gone');
			}
		}));
		await expect(bridge.invoke('get_hotkey')).rejects.toBe('Bridge request failed: handler gone');
	});
});

describe('events', () => {
	async function listening(bridge: Bridge, door: ReturnType<typeof recordingDoor>, eventId = 7) {
		const seen: EventRecord[] = [];
		const pending = bridge.listen('settings-changed', (e) => seen.push(e));
		const request = door.last();
		bridge.receive({ kind: 'reply', id: request.id, ok: true, value: eventId });
		const stop = await pending;
		return { seen, stop, handler: request.args.handler as number, request };
	}

	it('registers through the event service and hands each emission to the handler', async () => {
		const { door, bridge } = setup();
		const { seen, handler, request } = await listening(bridge, door);

		expect(request.cmd).toBe('plugin:event|listen');
		expect(request.args).toEqual({ event: 'settings-changed', target: { kind: 'Any' }, handler });
		expect(Number.isInteger(handler)).toBe(true);

		const record = { event: 'settings-changed', id: 7, payload: { hotkey: 'Alt+Space' } };
		bridge.receive({ kind: 'event', handler, event: record });
		bridge.receive({ kind: 'event', handler: handler + 1, event: record });
		expect(seen).toEqual([record]);
	});

	it('stop removes the handler at once, then asks the service to unlisten, only once', async () => {
		const { door, bridge } = setup();
		const { seen, stop, handler } = await listening(bridge, door, 42);

		const stopping = stop();
		bridge.receive({ kind: 'event', handler, event: { event: 'settings-changed', id: 42, payload: {} } });
		expect(seen).toEqual([]);

		const unlisten = door.last();
		expect(unlisten.cmd).toBe('plugin:event|unlisten');
		expect(unlisten.args).toEqual({ event: 'settings-changed', eventId: 42 });
		bridge.receive({ kind: 'reply', id: unlisten.id, ok: true, value: null });
		await stopping;

		await stop();
		expect(door.sent.filter((m) => m.cmd === 'plugin:event|unlisten')).toHaveLength(1);
	});

	it('a refused listen fails and leaves no handler behind', async () => {
		const { door, bridge } = setup();
		const seen: unknown[] = [];
		const pending = bridge.listen('recording-error', (e) => seen.push(e));
		const request = door.last();
		bridge.receive({ kind: 'reply', id: request.id, ok: false, error: 'event service down' });
		await expect(pending).rejects.toBe('event service down');

		bridge.receive({
			kind: 'event',
			handler: request.args.handler,
			event: { event: 'recording-error', id: 1, payload: null }
		});
		expect(seen).toEqual([]);
	});

	it('a throwing handler is reported and does not stop later events', async () => {
		const reportError = vi.fn();
		vi.stubGlobal('reportError', reportError);
		const { door, bridge } = setup();
		const seen: unknown[] = [];
		const pending = bridge.listen('history-updated', (e) => {
			seen.push(e.payload);
			if (e.payload === 1) throw new Error('boom');
		});
		const request = door.last();
		bridge.receive({ kind: 'reply', id: request.id, ok: true, value: 1 });
		await pending;

		for (const payload of [1, 2])
			bridge.receive({
				kind: 'event',
				handler: request.args.handler,
				event: { event: 'history-updated', id: 1, payload }
			});
		expect(seen).toEqual([1, 2]);
		expect(reportError).toHaveBeenCalledOnce();
	});

	it('emit sends the name and payload and waits for the reply', async () => {
		const { door, bridge, reply } = setup();
		let done = false;
		const emitting = bridge.emit('navigate-to-section', { section: 'transcription' }).then(() => {
			done = true;
		});
		const request = door.last();
		expect(request).toEqual({
			id: request.id,
			cmd: 'plugin:event|emit',
			args: { event: 'navigate-to-section', payload: { section: 'transcription' } }
		});
		await settle();
		expect(done).toBe(false);
		reply(request.id, null);
		await emitting;

		void bridge.emit('recording-started');
		expect(door.last().args).toEqual({ event: 'recording-started', payload: null });
	});
});

describe('Resource', () => {
	it('close asks the resource service to release the id', async () => {
		const { door, bridge, reply } = setup();
		const closing = new Resource(17, bridge).close();
		expect(door.last().cmd).toBe('plugin:resources|close');
		expect(door.last().args).toEqual({ rid: 17 });
		reply(door.last().id, null);
		await closing;
	});
});

describe('callback ids', () => {
	it('are distinct across callbacks and channels, and unregistering stops delivery', () => {
		const { bridge } = setup();
		const seen: unknown[] = [];
		const ids = new Set<number>();
		for (let i = 0; i < 50; i++) ids.add(bridge.transformCallback((d) => seen.push(d)));
		for (let i = 0; i < 50; i++) ids.add(bridge.registerChannel({ message() {}, end() {} }));
		expect(ids.size).toBe(100);

		const [first] = ids;
		bridge.unregisterCallback(first);
		bridge.receive({ kind: 'event', handler: first, event: { event: 'x', id: 1, payload: 1 } });
		expect(seen).toEqual([]);
	});
});

afterEach(() => {
	vi.unstubAllGlobals();
});
