import { afterEach, describe, expect, it, vi } from 'vitest';
import { createTonePlayer } from './tones';

type Step = [string, ...unknown[]];

// Records what the player asks of Web Audio, in order.
function fakeAudio(initialState: AudioContextState = 'running') {
	const steps: Step[] = [];
	let made = 0;
	class FakeParam {
		constructor(private name: string) {}
		setValueAtTime(value: number, time: number) {
			steps.push([`${this.name}.set`, value, time]);
		}
		exponentialRampToValueAtTime(value: number, time: number) {
			steps.push([`${this.name}.ramp`, value, time]);
		}
	}
	class FakeContext {
		state = initialState;
		currentTime = 12.5;
		destination = { name: 'out' };
		constructor() {
			made += 1;
		}
		resume() {
			steps.push(['resume']);
			this.state = 'running';
			return Promise.resolve();
		}
		suspend() {
			steps.push(['suspend']);
			this.state = 'suspended';
			return Promise.resolve();
		}
		createOscillator() {
			return {
				type: '',
				frequency: new FakeParam('frequency'),
				connect: (to: { name?: string }) => steps.push(['osc.connect', to.name ?? 'gain']),
				start: (t: number) => steps.push(['osc.start', t]),
				stop: (t: number) => steps.push(['osc.stop', t])
			};
		}
		createGain() {
			return {
				gain: new FakeParam('gain'),
				connect: (to: { name?: string }) => steps.push(['gain.connect', to.name])
			};
		}
	}
	vi.stubGlobal('AudioContext', FakeContext);
	return { steps, made: () => made };
}

afterEach(() => {
	vi.unstubAllGlobals();
});

describe('tones', () => {
	it('plays a sine through a fading gain stage on one kept context', () => {
		const audio = fakeAudio();
		const player = createTonePlayer();
		player.play(880, 0.1);
		player.play(440, 0.15);

		expect(audio.made()).toBe(1);
		const second = audio.steps.slice(audio.steps.length / 2);
		expect(audio.steps.slice(0, audio.steps.length / 2)).toEqual([
			['osc.connect', 'gain'],
			['gain.connect', 'out'],
			['frequency.set', 880, 12.5],
			['gain.set', 0.3, 12.5],
			['gain.ramp', 0.01, 12.6],
			['osc.start', 12.5],
			['osc.stop', 12.6]
		]);
		expect(second).toContainEqual(['frequency.set', 440, 12.5]);
		expect(second).toContainEqual(['gain.ramp', 0.01, 12.65]);
		expect(second).toContainEqual(['osc.stop', 12.65]);
	});

	it('asks a suspended context to resume', () => {
		const audio = fakeAudio('suspended');
		createTonePlayer().play(880, 0.1);
		expect(audio.steps[0]).toEqual(['resume']);
	});

	it('prepares the context ahead of the first tone and lets it rest suspended', async () => {
		const audio = fakeAudio('suspended');
		const player = createTonePlayer();
		player.prepare();
		await Promise.resolve();
		await Promise.resolve();
		expect(audio.steps).toEqual([['resume'], ['suspend']]);

		player.prepare();
		player.play(880, 0.1);
		expect(audio.made()).toBe(1);
		expect(audio.steps[2]).toEqual(['resume']);
		expect(audio.steps).toContainEqual(['osc.start', 12.5]);
	});

	it('does not suspend a context whose tone came while it was being prepared', async () => {
		const audio = fakeAudio('suspended');
		const player = createTonePlayer();
		player.prepare();
		player.play(880, 0.1);
		await Promise.resolve();
		await Promise.resolve();
		expect(audio.steps).not.toContainEqual(['suspend']);
	});

	it('stays silent without Web Audio and when it throws', () => {
		vi.stubGlobal('AudioContext', undefined);
		expect(() => createTonePlayer().play(880, 0.1)).not.toThrow();
		vi.stubGlobal(
			'AudioContext',
			class {
				constructor() {
					throw new Error('no audio device');
				}
			}
		);
		expect(() => createTonePlayer().play(880, 0.1)).not.toThrow();
		expect(() => createTonePlayer().prepare()).not.toThrow();
	});
});
