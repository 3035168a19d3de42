// How the history page shows an entry: its age, its preview, its length, its badge.

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;
const WEEK = 604_800_000;

export const PREVIEW_LENGTH = 100;

/**
 * The instant a database time stamp names. The database writes UTC as "YYYY-MM-DD HH:MM:SS"
 * without a zone, which a date parser would take as local time; it is read as UTC here.
 */
export function createdAtMs(createdAt: string | null | undefined): number | null {
	if (!createdAt) return null;
	const text = createdAt.trim();
	const match = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(Z|[+-]\d{2}:?\d{2})?$/.exec(text);
	if (!match) return null;
	const [, y, mo, d, h, mi, s = '0', fraction = '0', zone] = match;
	let ms = Date.UTC(+y, +mo - 1, +d, +h, +mi, +s, Math.floor(Number(`0.${fraction}`) * 1000));
	// Date.UTC carries an out-of-range field over into the next; such a text names no instant.
	const check = new Date(ms);
	if (check.getUTCMonth() !== +mo - 1 || check.getUTCDate() !== +d || +h > 23 || +mi > 59 || +s > 59) return null;
	if (zone && zone !== 'Z') {
		const sign = zone.startsWith('-') ? -1 : 1;
		const digits = zone.slice(1).replace(':', '');
		ms -= sign * (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2))) * MINUTE;
	}
	return Number.isFinite(ms) ? ms : null;
}

/** "Just now", "5m ago", "3h ago", "2d ago", or from a week on the date in the user's form. */
export function ageText(createdAt: string | null | undefined, now: number, locale?: string): string {
	const at = createdAtMs(createdAt);
	if (at === null) return '';
	const elapsed = now - at;
	if (elapsed < MINUTE) return 'Just now';
	if (elapsed < HOUR) return `${Math.floor(elapsed / MINUTE)}m ago`;
	if (elapsed < DAY) return `${Math.floor(elapsed / HOUR)}h ago`;
	if (elapsed < WEEK) return `${Math.floor(elapsed / DAY)}d ago`;
	return new Date(at).toLocaleDateString(locale);
}

/** The first 100 UTF-16 code units, and "..." when there was more. */
export function previewText(text: string): string {
	if (text.length <= PREVIEW_LENGTH) return text;
	let cut = text.slice(0, PREVIEW_LENGTH);
	// Half of a character outside the basic plane would show as a broken glyph.
	const last = cut.charCodeAt(cut.length - 1);
	if (last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
	return `${cut}...`;
}

/** "2.3s" for 2345 ms; empty when the length was not recorded. */
export function durationText(durationMs: number | null | undefined): string {
	if (durationMs === null || durationMs === undefined || durationMs === 0) return '';
	return `${(durationMs / 1000).toFixed(1)}s`;
}

/** The kind of application the text went to, when it is worth a badge. */
export function contextBadge(context: string | null | undefined): string | null {
	return !context || context === 'General' ? null : context;
}

/** The first three words, as the dictionary dialog proposes them. */
export function firstWords(text: string, count = 3): string {
	const trimmed = text.trim();
	if (trimmed === '') return '';
	return trimmed.split(/\s+/).slice(0, count).join(' ');
}
