// The start and stop tones: short sine beeps through Web Audio, fading out exponentially.

export const START_TONE = { frequency: 880, seconds: 0.1 } as const;
export const STOP_TONE = { frequency: 440, seconds: 0.15 } as const;

export interface TonePlayer {
	play(frequency: number, seconds: number): void;
}

type AudioContextClass = new () => AudioContext;

function audioContextClass(): AudioContextClass | undefined {
	const scope = globalThis as unknown as {
		AudioContext?: AudioContextClass;
		webkitAudioContext?: AudioContextClass;
	};
	return scope.AudioContext ?? scope.webkitAudioContext;
}

/** One audio context, made on the first tone and kept; a web view without audio stays silent. */
export function createTonePlayer(): TonePlayer {
	let context: AudioContext | null = null;

	return {
		play(frequency, seconds) {
			try {
				if (!context) {
					const Context = audioContextClass();
					if (!Context) return;
					context = new Context();
				}
				// A context made outside a user gesture may begin suspended where the web view
				// still applies an autoplay rule; asking costs nothing where it does not.
				if (context.state === 'suspended') void context.resume().catch(() => {});

				const now = context.currentTime;
				const oscillator = context.createOscillator();
				const gain = context.createGain();
				oscillator.type = 'sine';
				oscillator.connect(gain);
				gain.connect(context.destination);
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
