// The theme's colours as colours: text on the backgrounds it is drawn on reaches 4.5:1.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const css = readFileSync(join(import.meta.dirname, 'app.css'), 'utf8');

function token(name: string): string {
	const match = new RegExp(`${name}:\\s*(#[0-9a-fA-F]{6})\\b`).exec(css);
	if (!match) throw new Error(`no colour for ${name}`);
	return match[1];
}

function luminance(hex: string): number {
	const [r, g, b] = [1, 3, 5].map((i) => {
		const c = parseInt(hex.slice(i, i + 2), 16) / 255;
		return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
	});
	return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
	const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
	return (hi + 0.05) / (lo + 0.05);
}

describe('theme colours', () => {
	// Hints and empty states sit on cards and the page, group labels on the sidebar, placeholders
	// in text fields.
	it.each(['--bg-elevated', '--bg-tertiary', '--bg-surface', '--bg-deep'])(
		'the faintest text reads at 4.5:1 or more on %s',
		(background) => {
			expect(contrast(token('--text-tertiary'), token(background))).toBeGreaterThanOrEqual(4.5);
		}
	);

	it.each(['--text-primary', '--text-secondary'])('%s reads at 4.5:1 or more on every background', (text) => {
		for (const background of ['--bg-elevated', '--bg-tertiary', '--bg-surface', '--bg-deep'])
			expect(contrast(token(text), token(background))).toBeGreaterThanOrEqual(4.5);
	});
});
