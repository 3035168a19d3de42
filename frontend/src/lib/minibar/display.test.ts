import { describe, expect, it } from 'vitest';
import {
	elapsedText,
	errorText,
	failureOf,
	failureWords,
	isMissingKey,
	streamingFailure,
	hotkeyDisplay,
	namesMissingKey,
	stopOutcome,
	tooltipWord
} from './display';

describe('elapsedText', () => {
	it.each([
		[0, '0:00'],
		[9, '0:00'],
		[70, '0:07'],
		[599, '0:59'],
		[600, '1:00'],
		[1700, '2:50'],
		[1799, '2:59'],
		[1800, '3:00'],
		[6005, '10:00']
	])('%i tenths show as %s', (tenths, text) => {
		expect(elapsedText(tenths)).toBe(text);
	});
});

describe('hotkeyDisplay', () => {
	it.each([
		['CommandOrControl+`', 'Ctrl + `'],
		['Control+Shift+Space', 'Ctrl + Shift + Space'],
		['Alt+Super+K', 'Alt + Super + K'],
		['Ctrl+Alt+F5', 'Ctrl + Alt + F5'],
		// Only the first of each word is replaced.
		['CommandOrControl+Control+X', 'Ctrl + Ctrl + X'],
		['Control+Control+X', 'Ctrl + Control + X'],
		['F9', 'F9']
	])('%s shows as %s', (hotkey, text) => {
		expect(hotkeyDisplay(hotkey)).toBe(text);
	});

	it.each([
		['PushToTalk', 'Hold'],
		['Toggle', 'Press'],
		['VoiceActivated', 'Press'],
		['Anything', 'Press']
	])('tooltip word in %s mode is %s', (mode, word) => {
		expect(tooltipWord(mode)).toBe(word);
	});
});

describe('stopOutcome', () => {
	const result = (success: unknown, shouldInject: unknown, text: unknown) => ({
		text,
		raw_text: '',
		duration_ms: 0,
		success,
		context: null,
		was_command: false,
		command_name: null,
		should_inject: shouldInject
	});

	it.each([
		['a transcript to paste', result(true, true, 'Hello.'), { kind: 'paste', text: 'Hello.' }],
		['an empty transcript', result(true, true, ''), { kind: 'nothing' }],
		['a recognised command', result(true, false, 'delete that'), { kind: 'nothing' }],
		['no Groq key', result(false, false, '[No Groq API key configured - go to Settings]'), { kind: 'missing-key' }],
		['no Deepgram key', result(false, false, '[No Deepgram API key configured - go to Settings]'), { kind: 'missing-key' }],
		[
			'no model',
			result(false, false, '[Model not downloaded - go to Settings]'),
			{ kind: 'bubble', message: 'Voice model not downloaded. Check Settings.' }
		],
		[
			'no internet',
			result(false, false, '[No internet connection. Try switching to Local transcription in Settings]'),
			{ kind: 'bubble', message: 'No internet. Try Local transcription.' }
		],
		[
			'another failure, shown as it stands',
			result(false, false, '[AI Command failed: Rate limit exceeded: slow down]'),
			{
				kind: 'bubble',
				message: 'AI Command failed: Rate limit exceeded: slow down',
				detail: '[AI Command failed: Rate limit exceeded: slow down]'
			}
		],
		[
			'a failure without brackets',
			result(false, false, 'Transcription failed: 500'),
			{ kind: 'bubble', message: 'Transcription failed: 500', detail: 'Transcription failed: 500' }
		],
		['a failure without text', result(false, false, ''), { kind: 'nothing' }],
		['a text that is no text', result(true, true, 42), { kind: 'nothing' }],
		['nothing at all', null, { kind: 'nothing' }]
	])('%s', (_name, reply, outcome) => {
		expect(stopOutcome(reply)).toEqual(outcome);
	});
});

describe('start errors and error values', () => {
	it.each([
		['Deepgram API key not configured', true],
		['Groq API key invalid', true],
		['Current transcription mode not configured', true],
		['Already recording', false],
		['Streaming not available in Privacy Mode', false]
	])('%s names a missing key: %s', (error, missing) => {
		expect(namesMissingKey(error)).toBe(missing);
	});

	it.each([
		['Already recording', 'Already recording'],
		[new Error('boom'), 'boom'],
		[{ message: 'No input device available', kind: 'no_microphone' }, 'No input device available'],
		[{ code: 1 }, '{"code":1}'],
		[null, '']
	])('%o reads as %s', (error, text) => {
		expect(errorText(error)).toBe(text);
	});
});

describe('failure words', () => {
	const record = (kind: string, service?: string, message = 'the back end text') => ({
		message,
		kind,
		...(service ? { service } : {})
	});

	it.each([
		['Groq refuses the key', record('authentication_failed', 'groq'), 'Groq refused the API key. Check it in Settings.'],
		[
			'Deepgram refuses the key',
			record('authentication_failed', 'deepgram'),
			'Deepgram refused the API key. Check it in Settings.'
		],
		[
			'the service refuses',
			record('authentication_failed', 'zonvo'),
			'The Zonvo service refused this dictation. Please try again later.'
		],
		['Groq rate limit', record('rate_limit_exceeded', 'groq'), 'Too many requests to Groq. Try again in a moment.'],
		[
			'the service rate limit',
			record('rate_limit_exceeded', 'zonvo'),
			'Too many requests to the Zonvo service. Try again in a moment.'
		],
		['Groq fails', record('transcription_failed', 'groq'), 'Groq could not transcribe this. Please try again.'],
		[
			'the local model fails',
			record('transcription_failed', 'local'),
			'The local model could not transcribe this. Please try again.'
		],
		[
			'no connection',
			record('network_error', 'deepgram'),
			'No connection to Deepgram. Check your internet connection.'
		],
		['no microphone', record('no_microphone'), 'No microphone found. Connect one and try again.'],
		['no speech', record('no_speech'), 'No speech heard. Speak after the tone and try again.'],
		['nothing recorded', record('no_audio'), 'Nothing was recorded. Check your microphone and try again.'],
		['already recording', record('already_recording'), 'A recording is already in progress.'],
		// Kinds the page has no words for, and plain texts, say their own text.
		['a kind without words', record('websocket_error', 'deepgram', 'WebSocket error: closed'), 'WebSocket error: closed'],
		['a plain text', 'No recording in progress', 'No recording in progress'],
		['an empty text', '', 'Something went wrong. Please try again.']
	])('%s', (_name, error, words) => {
		expect(failureWords(failureOf(error))).toBe(words);
	});

	// A live dictation's start, and its connection failing under it, are told as the batch road
	// tells the same causes.
	it.each([
		[
			'HTTP error: 401 Unauthorized',
			'authentication_failed',
			'Deepgram refused the API key. Check it in Settings.'
		],
		['HTTP error: 403 Forbidden', 'authentication_failed', 'Deepgram refused the API key. Check it in Settings.'],
		['HTTP error: 429 Too Many Requests', 'rate_limit_exceeded', 'Too many requests to Deepgram. Try again in a moment.'],
		['HTTP error: 503 Service Unavailable', 'transcription_failed', 'Deepgram could not transcribe this. Please try again.'],
		[
			'IO error: could not resolve to any address',
			'network_error',
			'No connection to Deepgram. Check your internet connection.'
		],
		['IO error: Connection refused', 'network_error', 'No connection to Deepgram. Check your internet connection.']
	])('Deepgram live: "%s" (%s)', (detail, kind, words) => {
		const failure = failureOf(record(kind, 'deepgram', `WebSocket error: Connection failed: ${detail}`));
		expect(failureWords(failure)).toBe(words);
		expect(isMissingKey(failure)).toBe(false);
	});

	it('reads the record the back end answers, and a bare text as a failure of no kind', () => {
		expect(failureOf({ message: 'Rate limit exceeded: x', kind: 'rate_limit_exceeded', service: 'groq' })).toEqual({
			message: 'Rate limit exceeded: x',
			kind: 'rate_limit_exceeded',
			service: 'groq'
		});
		expect(failureOf('Already recording')).toEqual({ message: 'Already recording', kind: null, service: null });
		expect(failureOf({ message: 7 })).toEqual({ message: '{"message":7}', kind: null, service: null });
	});
});

describe('a missing key', () => {
	it.each([
		[{ message: 'Deepgram API key not configured', kind: 'no_api_key', service: 'deepgram' }, true],
		['Deepgram API key not configured', true],
		// The key is there; the service refused it.
		[{ message: 'WebSocket error: Invalid API key: failed to parse header value', kind: 'authentication_failed', service: 'deepgram' }, false],
		[{ message: 'Authentication failed: Invalid API key: nope', kind: 'authentication_failed', service: 'groq' }, false],
		['Already recording', false]
	])('%o: %s', (error, missing) => {
		expect(isMissingKey(failureOf(error))).toBe(missing);
	});
});

describe('a live connection that fails under the dictation', () => {
	const RESET = 'WebSocket error: WebSocket protocol error: Connection reset without closing handshake';
	it.each([
		[
			'by its kind and service',
			{ status: 'error', error: RESET, kind: 'network_error', service: 'deepgram' },
			'No connection to Deepgram. Check your internet connection.'
		],
		[
			'a service that ends the stream',
			{ status: 'error', error: 'Streaming error: x', kind: 'transcription_failed', service: 'deepgram' },
			'Deepgram could not transcribe this. Please try again.'
		],
		['by its own text without a kind', { status: 'error', error: RESET }, RESET],
		['not at all without a text', { status: 'error', error: '' }, null],
		['not for another status', { status: 'disconnected' }, null],
		['not for no record', 'error', null]
	])('is told %s', (_name, payload, words) => {
		const failure = streamingFailure(payload);
		expect(failure === null ? null : failureWords(failure)).toBe(words);
	});
});
