import { describe, expect, it } from 'vitest';
import {
	elapsedText,
	errorText,
	failureOf,
	failureWords,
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
