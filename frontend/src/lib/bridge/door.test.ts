import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Each test loads the bridge afresh, so the page's one bridge picks its door again.
async function loadBridge() {
	vi.resetModules();
	return import('./index');
}

afterEach(() => {
	vi.unstubAllGlobals();
	delete window.webkit;
	delete window.__ZONVO_BRIDGE__;
});

describe('WebKit door', () => {
	it('posts JSON text to the message handler and takes replies and events through the global', async () => {
		const postMessage = vi.fn<(message: string) => void>();
		window.webkit = { messageHandlers: { zonvo: { postMessage } } };
		const bridge = await loadBridge();

		const call = bridge.invoke('get_hotkey');
		expect(window.__ZONVO_BRIDGE__).toBeDefined();
		expect(postMessage).toHaveBeenCalledOnce();
		const sent = JSON.parse(postMessage.mock.calls[0][0]);
		expect(sent).toEqual({ id: sent.id, cmd: 'get_hotkey', args: {} });

		window.__ZONVO_BRIDGE__?.receive({ kind: 'reply', id: sent.id, ok: true, value: 'Alt+F2' });
		await expect(call).resolves.toBe('Alt+F2');

		const seen: unknown[] = [];
		const listening = bridge.listen('history-updated', (e) => seen.push(e.payload));
		const request = JSON.parse(postMessage.mock.calls[1][0]);
		window.__ZONVO_BRIDGE__?.receive(JSON.stringify({ kind: 'reply', id: request.id, ok: true, value: 3 }));
		await listening;
		window.__ZONVO_BRIDGE__?.receive({
			kind: 'event',
			handler: request.args.handler,
			event: { event: 'history-updated', id: 3, payload: null }
		});
		expect(seen).toEqual([null]);
	});
});

class FakeEventSource {
	static last: FakeEventSource | null = null;
	onmessage: ((e: { data: string }) => void) | null = null;
	#listeners = new Map<string, (() => void)[]>();
	constructor(readonly url: string) {
		FakeEventSource.last = this;
	}
	addEventListener(type: string, listener: () => void) {
		this.#listeners.set(type, [...(this.#listeners.get(type) ?? []), listener]);
	}
	fire(type: string) {
		for (const listener of this.#listeners.get(type) ?? []) listener();
	}
	push(message: unknown) {
		this.onmessage?.({ data: JSON.stringify(message) });
	}
}

describe('loopback door', () => {
	let fetchMock: ReturnType<typeof vi.fn>;

	beforeEach(() => {
		FakeEventSource.last = null;
		vi.stubGlobal('EventSource', FakeEventSource);
		fetchMock = vi.fn();
		vi.stubGlobal('fetch', fetchMock);
	});

	const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

	it('waits for the event stream, then posts the message and takes the reply from the response', async () => {
		fetchMock.mockImplementation(async (_url: string, init: RequestInit) => {
			const { id } = JSON.parse(init.body as string);
			return new Response(JSON.stringify({ kind: 'reply', id, ok: true, value: 'CloudGroq' }));
		});
		const bridge = await loadBridge();

		const call = bridge.invoke('get_transcription_mode');
		expect(FakeEventSource.last?.url).toBe('/__bridge/events');
		await settle();
		expect(fetchMock).not.toHaveBeenCalled();

		FakeEventSource.last?.fire('open');
		await expect(call).resolves.toBe('CloudGroq');
		const [url, init] = fetchMock.mock.calls[0];
		expect(url).toBe('/__bridge/invoke');
		expect(init.method).toBe('POST');
		expect(init.credentials).toBe('same-origin');
		expect(JSON.parse(init.body)).toMatchObject({ cmd: 'get_transcription_mode', args: {} });
	});

	it.each([
		{ name: 'a refused request', answer: async () => new Response('', { status: 403 }), error: 'Bridge request failed: HTTP 403' },
		{ name: 'an unreachable server', answer: async () => Promise.reject(new TypeError('Failed to fetch')), error: 'Bridge request failed: Failed to fetch' },
		{ name: 'a body that is not JSON', answer: async () => new Response('<html>'), error: expect.stringMatching(/^Bridge request failed: /) }
	])('turns $name into a failed call', async ({ answer, error }) => {
		fetchMock.mockImplementation(answer);
		const bridge = await loadBridge();
		const call = bridge.invoke('get_hotkey');
		FakeEventSource.last?.fire('error');
		await expect(call).rejects.toEqual(error);
	});

	it('hands events and channel messages from the stream to their handlers', async () => {
		fetchMock.mockImplementation(async (_url: string, init: RequestInit) => {
			const { id } = JSON.parse(init.body as string);
			return new Response(JSON.stringify({ kind: 'reply', id, ok: true, value: 9 }));
		});
		const bridge = await loadBridge();

		const events: unknown[] = [];
		const listening = bridge.listen('streaming-transcript', (e) => events.push(e.payload));
		const stream = FakeEventSource.last;
		stream?.fire('open');
		await listening;
		const handler = JSON.parse(fetchMock.mock.calls[0][1].body).args.handler;

		const messages: unknown[] = [];
		const channel = new bridge.Channel((m) => messages.push(m));
		stream?.push({ kind: 'event', handler, event: { event: 'streaming-transcript', id: 9, payload: { text: 'hi' } } });
		stream?.push({ kind: 'channel', id: channel.id, index: 1, message: 'Released' });
		stream?.push({ kind: 'channel', id: channel.id, index: 0, message: 'Pressed' });

		expect(events).toEqual([{ text: 'hi' }]);
		expect(messages).toEqual(['Pressed', 'Released']);
	});
});
