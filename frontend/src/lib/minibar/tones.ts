// The start and stop tones: short sine beeps through Web Audio, fading out exponentially.

export const START_TONE = { frequency: 880, seconds: 0.1 } as const;
export const STOP_TONE = { frequency: 440, seconds: 0.15 } as const;

export interface TonePlayer {
	play(frequency: number, seconds: number): void;
	/** Makes the audio context ahead of the first tone. */
	prepare(): void;
}

type AudioContextClass = new () => AudioContext;

function audioContextClass(): AudioContextClass | undefined {
	const scope = globalThis as unknown as {
		AudioContext?: AudioContextClass;
		webkitAudioContext?: AudioContextClass;
	};
	return scope.AudioContext ?? scope.webkitAudioContext;
}

/**
 * One audio context, kept for the page's life; a web view without audio stays silent. The web
 * view sets up its audio output when a context first runs, which takes a fifth of a second with
 * the page's script thread held: made and run once at `prepare`, it is ready when the first press
 * comes, and the minibar shows the recording at once. Until then it rests suspended, so an idle
 * page keeps no audio stream open.
 */
export function createTonePlayer(): TonePlayer {
	let context: AudioContext | null = null;
	let played = false;

	function ensureContext(): AudioContext | null {
		if (context) return context;
		const Context = audioContextClass();
		if (!Context) return null;
		context = new Context();
		return context;
	}

	return {
		prepare() {
			try {
				if (context) return;
				const made = ensureContext();
				if (!made) return;
				void made
					.resume()
					// A tone that came meanwhile keeps it running.
					.then(() => (made.state === 'running' && !played ? made.suspend() : undefined))
					.catch(() => {});
			} catch {
				// The first tone tries again.
			}
		},
		play(frequency, seconds) {
			try {
				const ready = ensureContext();
				if (!ready) return;
				played = true;
				// A context made outside a user gesture may begin suspended where the web view
				// still applies an autoplay rule, and a prepared one rests suspended.
				if (ready.state === 'suspended') void ready.resume().catch(() => {});

				const now = ready.currentTime;
				const oscillator = ready.createOscillator();
				const gain = ready.createGain();
				oscillator.type = 'sine';
				oscillator.connect(gain);
				gain.connect(ready.destination);
				oscillator.frequency.setValueAtTime(frequency, now);
				gain.gain.setValueAtTime(0.3, now);
				gain.gain.exponentialRampToValueAtTime(0.01, now + seconds);
				oscillator.start(now);
				oscillator.stop(now + seconds);
			} catch {
				// A tone is a courtesy; no dictation may fail for want of one.
			}
		}
	};
}
