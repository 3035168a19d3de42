import { describe, expect, it } from 'vitest';
import { elapsedText, errorText, hotkeyDisplay, namesMissingKey, stopOutcome, tooltipWord } from './display';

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
		['another failure', result(false, false, 'Transcription failed: 500'), { kind: 'nothing' }],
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
		[{ code: 1 }, '{"code":1}'],
		[null, '']
	])('%o reads as %s', (error, text) => {
		expect(errorText(error)).toBe(text);
	});
});
