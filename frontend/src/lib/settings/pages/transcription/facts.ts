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

/** What the page knows that decides which engine transcribes the next dictation. */
export interface EngineFacts {
	mode: string;
	privacy: boolean;
	groqStored: boolean;
	deepgramStored: boolean;
	/** `has_api_key`: Groq can be used, with an own key or through the service's endpoint; null until read. */
	groqReady: boolean | null;
	modelDownloaded: boolean;
	modelChoice: string;
}

export interface EngineInUse {
	/** Which engine transcribes, as the user knows it. */
	name: string;
	/** Why it cannot transcribe yet, and what would let it; null when it can. */
	problem: string | null;
}

/** The engine the back end picks for the next dictation, and whether it can run. */
export function engineInUse(f: EngineFacts): EngineInUse {
	const local = `Local model (${modelInfo(f.modelChoice).label})`;
	const noModel = 'The voice model is not downloaded yet: every dictation fails until you download it below.';
	if (f.privacy) return { name: `${local}, for Privacy Mode`, problem: f.modelDownloaded ? null : noModel };
	// The back end reads "CloudOpenAI" as Deepgram and any text it does not know as Local.
	const deepgram = f.mode === 'CloudDeepgram' || f.mode === 'CloudOpenAI';
	if (!deepgram && f.mode !== 'CloudGroq') return { name: local, problem: f.modelDownloaded ? null : noModel };
	if (deepgram) {
		return {
			name: 'Deepgram with your API key',
			problem: f.deepgramStored ? null : 'No Deepgram key is saved: save one below or choose another engine.'
		};
	}
	if (f.groqStored) return { name: 'Groq with your API key', problem: null };
	if (f.groqReady === false) {
		return {
			name: 'None',
			problem:
				'Zonvo Cloud is not available in this version of Zonvo. Save your own Groq or Deepgram key, or download the local model, below.'
		};
	}
	return { name: 'Zonvo Cloud', problem: null };
}

// The download's own category for a request that got no answer at all: no connection, no name,
// or no secure connection to the server. The client's words after it are for the curious.
const NOT_REACHED = 'Failed to start download: ';
const STILL_RUNNING = 'another model download is still running';

/** A failed download in a user's words, with the back end's text as the detail where it helps. */
export function downloadFailure(text: string): { words: string; detail: string | null } {
	if (text.startsWith(NOT_REACHED) && !text.endsWith(STILL_RUNNING))
		return {
			words: 'Zonvo could not reach the download server. Check your internet connection and try again.',
			detail: text
		};
	return { words: text, detail: null };
}
