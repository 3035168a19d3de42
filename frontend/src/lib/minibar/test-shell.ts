// A stand-in for the desktop shell and back end behind a real bridge, for the minibar's tests:
// answers commands from a table, runs the event service (listeners in this window, emissions
// reaching them), and holds global shortcuts with their channels so tests can press keys.
import { createBridge, type Bridge } from '$lib/bridge';
import { CHANNEL_PREFIX, type InvokeMessage } from '$lib/bridge/messages';

/** A fixed reply, or a function of the arguments that replies (throwing or rejecting = failure). */
export type Answer = unknown;

export interface Deferred {
	resolve(value?: unknown): void;
	reject(error: unknown): void;
}

export const SUCCESS_RESULT = {
	text: 'Hello world.',
	raw_text: 'hello world',
	duration_ms: 1200,
	success: true,
	context: 'General',
	was_command: false,
	command_name: null,
	should_inject: true
};

/** What a freshly set-up back end answers. */
export function defaultAnswers(): Record<string, Answer> {
	return {
		load_settings: null,
		get_onboarding_complete: true,
		check_microphone_available: true,
		get_recording_mode: 'PushToTalk',
		get_hotkey: 'CommandOrControl+`',
		get_transcription_mode: 'CloudGroq',
		get_privacy_mode: false,
		get_sound_enabled: true,
		get_hotkey_status: { hotkey: 'CommandOrControl+`', active: 'CommandOrControl+`', error: null, key_labels: {} },
		has_api_key: true,
		has_deepgram_api_key: true,
		start_recording: null,
		start_streaming_recording: null,
		start_vad_recording: null,
		poll_vad_status: null,
		stop_recording: SUCCESS_RESULT,
		stop_streaming_recording: SUCCESS_RESULT,
		inject_text: null,
		show_main_window: null,
		'plugin:window|start_dragging': null
	};
}

export function fakeShell(answers: Record<string, Answer> = {}) {
	const table: Record<string, Answer> = { ...defaultAnswers(), ...answers };
	const calls: InvokeMessage[] = [];
	const emitted: { event: string; payload: unknown }[] = [];
	const listeners = new Map<number, { event: string; handler: number }>();
	// Shortcut text -> callback id of the channel that gets its presses and releases.
	const shortcuts = new Map<string, number>();
	const channelIndexes = new Map<number, number>();
	let nextListener = 1;
	let deliver: (message: unknown) => void = () => {};

	function deliverEvent(event: string, payload: unknown) {
		for (const [id, listener] of [...listeners]) {
			if (listener.event === event)
				deliver({ kind: 'event', handler: listener.handler, event: { event, id, payload } });
		}
	}

	function channelId(value: unknown): number {
		if (typeof value !== 'string' || !value.startsWith(CHANNEL_PREFIX)) throw 'invalid channel';
		return Number(value.slice(CHANNEL_PREFIX.length));
	}

	async function answer(cmd: string, args: Record<string, unknown>): Promise<unknown> {
		switch (cmd) {
			case 'plugin:event|listen': {
				const id = nextListener++;
				listeners.set(id, { event: args.event as string, handler: args.handler as number });
				return id;
			}
			case 'plugin:event|unlisten':
				listeners.delete(args.eventId as number);
				return null;
			case 'plugin:event|emit':
				emitted.push({ event: args.event as string, payload: args.payload });
				deliverEvent(args.event as string, args.payload);
				return null;
		}
		if (cmd in table) {
			const reply = table[cmd];
			const value =
				typeof reply === 'function' ? await (reply as (a: Record<string, unknown>) => unknown)(args) : reply;
			if (cmd === 'plugin:global-shortcut|register') record(args);
			return value;
		}
		switch (cmd) {
			case 'plugin:global-shortcut|register':
				record(args);
				return null;
			case 'plugin:global-shortcut|unregister':
				for (const text of args.shortcuts as string[]) shortcuts.delete(text);
				return null;
		}
		throw `Command ${cmd} not found`;
	}

	function record(args: Record<string, unknown>) {
		const texts = args.shortcuts as string[];
		for (const text of texts)
			if (shortcuts.has(text)) throw `Failed to register shortcut "${text}": already registered`;
		const id = channelId(args.handler);
		for (const text of texts) shortcuts.set(text, id);
	}

	const bridge: Bridge = createBridge((receive) => {
		deliver = receive;
		return {
			send(body) {
				const message = JSON.parse(body) as InvokeMessage;
				calls.push(message);
				answer(message.cmd, message.args).then(
					(value) => deliver({ kind: 'reply', id: message.id, ok: true, value }),
					(error) => deliver({ kind: 'reply', id: message.id, ok: false, error })
				);
			}
		};
	});

	function key(state: 'Pressed' | 'Released', text?: string) {
		const target = text ?? [...shortcuts.keys()].at(-1);
		if (target === undefined || !shortcuts.has(target)) throw new Error('no shortcut registered');
		const id = shortcuts.get(target) as number;
		const index = channelIndexes.get(id) ?? 0;
		channelIndexes.set(id, index + 1);
		deliver({ kind: 'channel', id, index, message: { shortcut: target, id: 1, state } });
	}

	return {
		bridge,
		calls,
		emitted,
		/** Replaces the answer of a command. */
		answer(cmd: string, reply: Answer) {
			table[cmd] = reply;
		},
		/** The command's next calls wait until the test settles them. */
		hold(cmd: string): Deferred[] {
			const held: Deferred[] = [];
			table[cmd] = () => new Promise((resolve, reject) => held.push({ resolve, reject }));
			return held;
		},
		/** Names of the commands called so far, optionally only those in `only`. */
		names(only?: string[]) {
			const names = calls.map((c) => c.cmd);
			return only ? names.filter((n) => only.includes(n)) : names;
		},
		count(cmd: string) {
			return calls.filter((c) => c.cmd === cmd).length;
		},
		/** Events emitted by the page, by name. */
		emittedOf(event: string) {
			return emitted.filter((e) => e.event === event).map((e) => e.payload);
		},
		/** An event from the back end (or another window). */
		fire(event: string, payload: unknown = null) {
			deliverEvent(event, payload);
		},
		listening(event: string) {
			return [...listeners.values()].some((l) => l.event === event);
		},
		listenerCount() {
			return listeners.size;
		},
		registered() {
			return [...shortcuts.keys()];
		},
		press: (text?: string) => key('Pressed', text),
		release: (text?: string) => key('Released', text)
	};
}

export type FakeShell = ReturnType<typeof fakeShell>;
