import { describe, expect, it } from 'vitest';
import { failureText } from './failures';

describe('failure texts for people', () => {
	it.each([
		['UNIQUE constraint failed: custom_commands.trigger_phrase', 'A command with this phrase already exists.'],
		['UNIQUE constraint failed: dictionary.word', 'This word is already in your dictionary.'],
		['UNIQUE constraint failed: snippets.trigger', 'A snippet with this trigger phrase already exists.'],
		['Invalid parameter name: Trigger phrase too long (max 100 characters)', 'Trigger phrase too long (max 100 characters)'],
		["Groq API key should start with 'gsk_'", "Groq API key should start with 'gsk_'"],
		[new Error('database is locked'), 'database is locked'],
		[{ code: 5 }, '{"code":5}']
	])('%j reads %j', (error, text) => {
		expect(failureText(error)).toBe(text);
	});
});
