// Outline icons on a 24 x 24 grid, each a list of path data drawn with the current text colour.
// A circle is written as two half arcs so that every icon is made of paths alone.

const circle = (cx: number, cy: number, r: number) =>
	`M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;

export const ICONS = {
	clock: [circle(12, 12, 9), 'M12 6.5V12l3.2 1.8'],
	mic: ['M9 6a3 3 0 0 1 6 0v5a3 3 0 0 1-6 0Z', 'M5.5 11a6.5 6.5 0 0 0 13 0', 'M12 17.5V21', 'M8.5 21h7'],
	circle: [circle(12, 12, 9)],
	keyboard: [
		'M4.5 5.5h15a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-15a2 2 0 0 1-2-2v-9a2 2 0 0 1 2-2Z',
		'M6.5 9.5h.01M10 9.5h.01M14 9.5h.01M17.5 9.5h.01',
		'M6.5 12.5h.01M10 12.5h.01M14 12.5h.01M17.5 12.5h.01',
		'M8 15.5h8'
	],
	sparkles: [
		'M11 3.5l1.9 5.1 5.1 1.9-5.1 1.9L11 17.5l-1.9-5.1L4 10.5l5.1-1.9Z',
		'M19 15v5M16.5 17.5h5',
		'M4.5 16v3M3 17.5h3'
	],
	book: [
		'M5 5a2 2 0 0 1 2-2h12v15H7a2 2 0 0 0-2 2Z',
		'M5 20a2 2 0 0 0 2 1h12v-3',
		'M9 7.5h6M9 10.5h4'
	],
	zap: ['M13 2 4 14h7l-1 8 9-12h-7l1-8Z'],
	terminal: ['M5 7l5 5-5 5', 'M12 18h7'],
	settings: [
		circle(12, 12, 3),
		circle(12, 12, 6.5),
		'M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3',
		'M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1'
	],
	download: ['M12 3v12', 'M7 10l5 5 5-5', 'M4 15v4a1.5 1.5 0 0 0 1.5 1.5h13A1.5 1.5 0 0 0 20 19v-4'],
	shield: ['M12 3l7 3v5.5c0 4.3-3 7.9-7 9.5-4-1.6-7-5.2-7-9.5V6Z'],
	cloud: ['M7 18.5a4.5 4.5 0 0 1-.6-9A6 6 0 0 1 18 9.2a4.7 4.7 0 0 1-.5 9.3Z'],
	chevronRight: ['M9 6l6 6-6 6'],
	check: ['M5 12.5l4.5 4.5L19 7.5'],
	checkCircle: [circle(12, 12, 9), 'M8 12.3l2.8 2.8L16.2 9.6'],
	info: [circle(12, 12, 9), 'M12 11v5.5', 'M12 7.8h.01'],
	alert: [circle(12, 12, 9), 'M12 7.5v5.5', 'M12 16.2h.01'],
	refresh: ['M20 12a8 8 0 1 1-2.3-5.7', 'M20 4.5v5h-5'],
	document: [
		'M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8Z',
		'M14 3v5h5',
		'M8.5 12.5h7M8.5 15.5h7M8.5 9.5h3'
	],
	speaker: ['M4 9.5h3.5L12 5.5v13l-4.5-4H4Z', 'M15.5 9a4 4 0 0 1 0 6', 'M18.5 6.5a7.5 7.5 0 0 1 0 11'],
	trash: ['M4.5 7h15', 'M9.5 7V4.5h5V7', 'M6.5 7l1 13h9l1-13'],
	search: [circle(11, 11, 6.5), 'M20 20l-4.4-4.4'],
	plus: ['M12 5v14', 'M5 12h14'],
	pencil: ['M16.5 3.5a2.1 2.1 0 0 1 3 3L8 18l-4 1 1-4Z', 'M14.5 5.5l3 3'],
	copy: [
		'M9 9h10a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H9a1 1 0 0 1-1-1V10a1 1 0 0 1 1-1Z',
		'M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1'
	],
	chevronDown: ['M6 9l6 6 6-6'],
	logIn: ['M15 3h4a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2h-4', 'M10 17l5-5-5-5', 'M15 12H3'],
	power: ['M12 2.5v9', 'M18.4 6.6a9 9 0 1 1-12.8 0']
} satisfies Record<string, string[]>;

export type IconName = keyof typeof ICONS;

/** Icons drawn filled instead of outlined. */
export const FILLED: ReadonlySet<IconName> = new Set<IconName>(['cloud']);
