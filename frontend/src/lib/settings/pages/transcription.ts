// Fixed facts the transcription page shows.

export type TranscriptionMode = 'Local' | 'CloudGroq' | 'CloudDeepgram';

export interface LocalModelStatus {
	model?: string;
	downloaded?: boolean;
	size_bytes?: number;
	size_display?: string;
	path?: string | null;
}

/** Every Groq API key begins with this; the back end refuses keys without it. */
export const GROQ_KEY_PREFIX = 'gsk_';

export const MODEL_CHOICES = [
	{ value: 'speed', label: 'Speed', size: '31 MB', description: 'Fastest transcription' },
	{ value: 'quality', label: 'Quality', size: '190 MB', description: 'Higher accuracy transcription' }
] as const;

/** What a stored choice means: the back end uses the speed model for anything but "quality". */
export function modelInfo(choice: string) {
	return MODEL_CHOICES.find((c) => c.value === choice) ?? MODEL_CHOICES[0];
}

// Hosts the back end lets the page open (and nothing else).
export const consoleLinks = {
	groq: { host: 'console.groq.com', url: 'https://console.groq.com/' },
	deepgram: { host: 'console.deepgram.com', url: 'https://console.deepgram.com/' }
} as const;
