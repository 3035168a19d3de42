import { afterEach, describe, expect, it } from 'vitest';
import { ageText, contextBadge, createdAtMs, durationText, firstWords, previewText } from './facts';

// The database's form of a UTC instant.
function stamp(ms: number): string {
	return new Date(ms).toISOString().slice(0, 19).replace('T', ' ');
}

const NOW = Date.UTC(2025, 2, 7, 12, 0, 0);

describe('ages', () => {
	const original = process.env.TZ;
	afterEach(() => {
		process.env.TZ = original;
	});

	it.each([
		[0, 'Just now'],
		[59_000, 'Just now'],
		[60_000, '1m ago'],
		[5 * 60_000 + 59_000, '5m ago'],
		[3_599_000, '59m ago'],
		[3_600_000, '1h ago'],
		[23 * 3_600_000 + 59 * 60_000, '23h ago'],
		[86_400_000, '1d ago'],
		[604_800_000 - 1000, '6d ago'],
		// A clock set back a little: still just now.
		[-30_000, 'Just now']
	])('%i ms ago reads %s', (elapsed, text) => {
		expect(ageText(stamp(NOW - elapsed), NOW)).toBe(text);
	});

	it('shows the date from exactly seven days on', () => {
		const at = NOW - 604_800_000;
		expect(ageText(stamp(at), NOW, 'en-GB')).toBe(new Date(at).toLocaleDateString('en-GB'));
		expect(ageText(stamp(at), NOW, 'en-GB')).toMatch(/^\d\d\/\d\d\/2025$/);
	});

	it('reads the time stamp as UTC in every time zone', () => {
		for (const zone of ['Pacific/Kiritimati', 'America/Los_Angeles', 'Asia/Kolkata', 'UTC']) {
			process.env.TZ = zone;
			const now = Date.now();
			expect(ageText(stamp(now - 1000), now), zone).toBe('Just now');
			expect(ageText(stamp(now - 2 * 3_600_000), now), zone).toBe('2h ago');
		}
	});

	it('shows nothing without a readable time stamp', () => {
		for (const value of [null, undefined, '', 'yesterday', '2025-13-45 99:99']) {
			expect(ageText(value as string | null, NOW)).toBe('');
		}
	});

	it('takes time stamps that carry a zone as they say', () => {
		expect(createdAtMs('2025-03-07 12:00:00')).toBe(NOW);
		expect(createdAtMs('2025-03-07T12:00:00Z')).toBe(NOW);
		expect(createdAtMs('2025-03-07T13:30:00+01:30')).toBe(NOW);
		expect(createdAtMs('2025-03-07 12:00:00.250')).toBe(NOW + 250);
	});
});

describe('previews', () => {
	it('keeps a text of exactly 100 code units whole and cuts one of 101', () => {
		const hundred = 'a'.repeat(100);
		expect(previewText(hundred)).toBe(hundred);
		expect(previewText(`${hundred}b`)).toBe(`${hundred}...`);
		expect(previewText('')).toBe('');
	});

	it('counts UTF-16 code units, never leaving half a character', () => {
		// 49 two-unit characters and one more: 100 units, shown whole.
		const emoji = '😀'.repeat(50);
		expect(emoji.length).toBe(100);
		expect(previewText(emoji)).toBe(emoji);
		// One unit in front pushes the 50th emoji across the cut.
		const shifted = `x${emoji}`;
		expect(previewText(shifted)).toBe(`x${'😀'.repeat(49)}...`);
	});
});

describe('entry details', () => {
	it.each([
		[2345, '2.3s'],
		[1000, '1.0s'],
		[50, '0.1s'],
		[0, ''],
		[null, '']
	])('duration %s reads %s', (ms, text) => {
		expect(durationText(ms)).toBe(text);
	});

	it.each([
		['Code', 'Code'],
		['AIChat', 'AIChat'],
		['General', null],
		['', null],
		[null, null]
	])('context %s gets the badge %s', (context, badge) => {
		expect(contextBadge(context)).toBe(badge);
	});

	it.each([
		['  Anthropic  makes\tClaude models  ', 'Anthropic makes Claude'],
		['Kubernetes', 'Kubernetes'],
		['   ', ''],
		['', '']
	])('first words of %j are %j', (text, words) => {
		expect(firstWords(text)).toBe(words);
	});
});
