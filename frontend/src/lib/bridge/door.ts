// A door carries serialized invoke messages to the shell and hands every message coming back
// (replies, events, channel traffic) to `deliver`.

export interface Door {
	/** `body` is the JSON text of one invoke message whose id is `id`. */
	send(body: string, id: number): void;
}

export type Deliver = (message: unknown) => void;
export type OpenDoor = (deliver: Deliver) => Door;

interface WebkitHandler {
	postMessage(message: string): void;
}

declare global {
	interface Window {
		webkit?: { messageHandlers?: { zonvo?: WebkitHandler } };
		__ZONVO_BRIDGE__?: { receive(message: unknown): void };
	}
}

export function hasWebkitDoor(): boolean {
	return typeof window !== 'undefined' && !!window.webkit?.messageHandlers?.zonvo;
}

/** The app's own windows: the shell evaluates `window.__ZONVO_BRIDGE__.receive(<message>)`. */
export const openWebkitDoor: OpenDoor = (deliver) => {
	const handler = window.webkit?.messageHandlers?.zonvo;
	if (!handler) throw new Error('no WebKit message handler');
	window.__ZONVO_BRIDGE__ = { receive: deliver };
	return {
		send(body) {
			handler.postMessage(body);
		}
	};
};

function describe(error: unknown): string {
	return error instanceof Error ? error.message : String(error);
}

/** Tests and development: same-origin requests to the loopback server, pushes over SSE. */
export const openLoopbackDoor: OpenDoor = (deliver) => {
	const events = new EventSource('/__bridge/events');
	events.onmessage = (e) => deliver(e.data);
	// A listener is active once its registration is answered, so the stream has to be
	// connected before the first request, or an emission right after it could be missed.
	const connected = new Promise<void>((resolve) => {
		events.addEventListener('open', () => resolve(), { once: true });
		events.addEventListener('error', () => resolve(), { once: true });
	});
	return {
		async send(body, id) {
			await connected;
			let reply: unknown;
			try {
				const response = await fetch('/__bridge/invoke', {
					method: 'POST',
					headers: { 'Content-Type': 'application/json' },
					body,
					credentials: 'same-origin',
					cache: 'no-store'
				});
				if (!response.ok) throw new Error(`HTTP ${response.status}`);
				reply = await response.json();
			} catch (error) {
				reply = { kind: 'reply', id, ok: false, error: `Bridge request failed: ${describe(error)}` };
			}
			deliver(reply);
		}
	};
};
