import { afterEach, describe, expect, it } from 'vitest';
import type { Answer } from '$lib/minibar/test-shell';
import { click, mountSettings, settle, type, unmountAll, type Mounted } from '../test-helpers';
import TranscriptionPage from './TranscriptionPage.svelte';

afterEach(unmountAll);

const TINY = { model: 'ggml-tiny.en-q5_1.bin', size_bytes: 31000000, size_display: '31 MB' };
const READY = { ...TINY, downloaded: true, path: '/m/ggml-tiny.en-q5_1.bin' };
const MISSING = { ...TINY, downloaded: false, path: null };
const GROQ_KEY = 'gsk_0123456789abcdefghij';

async function openPage(answers: Record<string, Answer> = {}, advanced = true) {
	const m = await mountSettings(TranscriptionPage, answers);
	await settle(2);
	if (advanced && m.q('.advanced') === null) await click(m.button('Advanced Options'));
	return m;
}

const cloudCard = (m: Mounted) => m.q('.cloud-card')!;
const localCard = (m: Mounted) => m.q('.local-card')!;
const provider = (m: Mounted, name: string) => m.q(`[data-provider="${name}"]`)!;
const badge = (el: Element) => el.querySelector('.badge')?.textContent ?? null;
const modeWrites = (m: Mounted) => m.shell.calls.filter((c) => c.cmd === 'set_transcription_mode').map((c) => c.args.mode);
const inUse = (m: Mounted) => m.q('[data-testid="engine-in-use"] .line')?.textContent?.replace(/\s+/g, ' ').trim();
const buttonIn = (el: Element, text: string) =>
	[...el.querySelectorAll('button')].find((b) => b.textContent?.replace(/\s+/g, ' ').trim() === text);

describe('appearing', () => {
	it('reads everything one after another, then listens, with Advanced Options closed', async () => {
		const m = await openPage({}, false);
		expect(m.shell.names().filter((n) => !n.startsWith('plugin:'))).toEqual([
			'get_privacy_mode',
			'get_transcription_mode',
			'get_local_model_mode',
			'has_own_groq_api_key',
			'has_api_key',
			'has_deepgram_api_key',
			'get_local_model_status'
		]);
		for (const event of ['settings-changed', 'model-download-progress', 'model-download-complete'])
			expect(m.shell.listening(event)).toBe(true);
		expect(m.q('.advanced')).toBeNull();
		expect(badge(cloudCard(m))).toBe('Active');
	});

	it('shows Zonvo Cloud active, the speed model and the download button when every read fails', async () => {
		const fail = () => Promise.reject('poisoned lock: another task failed inside');
		const m = await openPage(
			Object.fromEntries(
				[
					'get_privacy_mode',
					'get_transcription_mode',
					'get_local_model_mode',
					'has_own_groq_api_key',
					'has_api_key',
					'has_deepgram_api_key',
					'get_local_model_status'
				].map((c) => [c, fail])
			)
		);
		expect(badge(cloudCard(m))).toBe('Active');
		expect(m.q('.segment.selected')?.textContent).toBe('Speed');
		expect(m.button('Download Model (31 MB)')).toBeDefined();
		expect(m.button('Use Local')).toBeUndefined();
		expect(m.button('Update')).toBeUndefined();
	});

	it('stops its listeners when the section is left', async () => {
		const m = await openPage();
		m.close();
		await settle();
		expect(m.shell.listenerCount()).toBe(0);
	});
});

describe('keys and modes', () => {
	it('saves a Groq key, empties the field and selects Groq, which then replaces Zonvo Cloud', async () => {
		const m = await openPage();
		const input = provider(m, 'groq').querySelector('input')!;
		expect(input.placeholder).toBe('gsk_...');
		await type(input, `  ${GROQ_KEY} `);
		await click(buttonIn(provider(m, 'groq'), 'Save'));
		expect(m.shell.calls.find((c) => c.cmd === 'set_api_key')?.args).toEqual({ key: GROQ_KEY });
		expect(modeWrites(m)).toEqual(['CloudGroq']);
		expect(m.shell.emittedOf('settings-changed')).toEqual([{ transcriptionMode: 'CloudGroq' }]);
		expect(provider(m, 'groq').querySelector('input')!.value).toBe('');
		expect(buttonIn(provider(m, 'groq'), 'Update')).toBeDefined();
		expect(badge(cloudCard(m))).toBeNull();
		expect(badge(provider(m, 'groq'))).toBe('Active');
	});

	it.each([
		['groq', 'set_api_key', "Groq API key should start with 'gsk_'"],
		['deepgram', 'set_deepgram_api_key', 'Deepgram API key appears too short']
	])('shows why the back end refused a %s key under its field, keeping the typed text', async (name, cmd, refusal) => {
		const m = await openPage({ [cmd]: () => Promise.reject(refusal) });
		await type(provider(m, name).querySelector('input'), 'sk-wrong');
		await click(buttonIn(provider(m, name), 'Save'));
		expect(provider(m, name).querySelector('[role="alert"]')?.textContent).toBe(refusal);
		expect(provider(m, name).querySelector('input')!.value).toBe('sk-wrong');
		expect(modeWrites(m)).toEqual([]);
		expect(m.shell.emittedOf('settings-changed')).toEqual([]);
		expect(badge(cloudCard(m))).toBe('Active');

		m.shell.answer(cmd, null);
		await type(provider(m, name).querySelector('input'), 'x'.repeat(40));
		await click(buttonIn(provider(m, name), 'Save'));
		expect(provider(m, name).querySelector('[role="alert"]')).toBeNull();
	});

	it('removes a saved key with an empty key, and says what transcribes instead', async () => {
		const m = await openPage({ has_own_groq_api_key: true });
		expect(inUse(m)).toBe('In use: Groq with your API key');
		expect(cloudCard(m).textContent).toContain('Not used while your own Groq API key is saved.');
		await click(buttonIn(provider(m, 'groq'), 'Remove Key'));
		expect(m.shell.calls.filter((c) => c.cmd === 'set_api_key').map((c) => c.args)).toEqual([{ key: '' }]);
		expect(buttonIn(provider(m, 'groq'), 'Save')).toBeDefined();
		expect(buttonIn(provider(m, 'groq'), 'Remove Key')).toBeUndefined();
		expect(inUse(m)).toBe('In use: Zonvo Cloud');
		expect(badge(cloudCard(m))).toBe('Active');
	});

	it('keeps a key whose removal is refused, and says why', async () => {
		const m = await openPage({
			has_deepgram_api_key: true,
			set_deepgram_api_key: () => Promise.reject('Failed to store credential: the keyring is locked')
		});
		await click(buttonIn(provider(m, 'deepgram'), 'Remove Key'));
		expect(provider(m, 'deepgram').querySelector('[role="alert"]')?.textContent).toBe(
			'Failed to store credential: the keyring is locked'
		);
		expect(buttonIn(provider(m, 'deepgram'), 'Update')).toBeDefined();
	});

	it('saves a Deepgram key and selects Deepgram; Zonvo Cloud and Groq can be chosen back', async () => {
		const m = await openPage({ has_own_groq_api_key: true });
		await type(provider(m, 'deepgram').querySelector('input'), 'd'.repeat(40));
		await click(buttonIn(provider(m, 'deepgram'), 'Save'));
		expect(modeWrites(m)).toEqual(['CloudDeepgram']);
		expect(badge(provider(m, 'deepgram'))).toBe('Active');
		expect(buttonIn(provider(m, 'groq'), 'Use Groq')).toBeDefined();
		await click(m.button('Switch to Zonvo Cloud'));
		expect(modeWrites(m)).toEqual(['CloudDeepgram', 'CloudGroq']);
		// With an own key, Groq (not Zonvo Cloud) is what now transcribes.
		expect(badge(cloudCard(m))).toBeNull();
		expect(m.button('Use Groq')).toBeUndefined();
		expect(m.button('Use Deepgram')).toBeDefined();
	});

	it('offers "Use Local" only for a downloaded model and marks Local active in Local mode', async () => {
		const missing = await openPage({ get_local_model_status: MISSING });
		expect(buttonIn(localCard(missing), 'Use Local')).toBeUndefined();
		const ready = await openPage({ get_local_model_status: READY });
		await click(buttonIn(localCard(ready), 'Use Local'));
		expect(modeWrites(ready)).toEqual(['Local']);
		expect(badge(localCard(ready))).toBe('Active');
		expect(ready.shell.emittedOf('settings-changed')).toEqual([{ transcriptionMode: 'Local' }]);
	});

	it('changes nothing and announces nothing when the mode cannot be stored, and says so', async () => {
		const m = await openPage({ get_transcription_mode: 'Local', set_transcription_mode: () => Promise.reject('disk full') });
		await click(m.button('Switch to Zonvo Cloud'));
		expect(badge(localCard(m))).toBe('Active');
		expect(m.shell.emittedOf('settings-changed')).toEqual([]);
		expect(m.toastTexts()).toEqual(['Could not switch the transcription engine: disk full']);
	});

	it('says when a console page cannot be opened', async () => {
		const m = await openPage({ open_external_url: () => Promise.reject('URL host is not allowed: console.groq.com') });
		await click(m.button('console.groq.com'));
		await settle();
		expect(m.toastTexts()).toEqual(['Could not open the link: URL host is not allowed: console.groq.com']);
	});

	it('opens the consoles of Groq and Deepgram', async () => {
		const m = await openPage();
		await click(m.button('console.groq.com'));
		await click(m.button('console.deepgram.com'));
		expect(m.shell.calls.filter((c) => c.cmd === 'open_external_url').map((c) => c.args.url)).toEqual([
			'https://console.groq.com/',
			'https://console.deepgram.com/'
		]);
	});
});

describe('a build without the service endpoint', () => {
	it('shows Zonvo Cloud as not available and opens the ways that work', async () => {
		const m = await openPage({ has_api_key: false }, false);
		expect(m.q('[data-testid="cloud-unavailable"]')).not.toBeNull();
		expect(badge(cloudCard(m))).toBe('Not available');
		expect(m.button('Switch to Zonvo Cloud')).toBeUndefined();
		expect(m.q('.advanced')).not.toBeNull();

		await type(provider(m, 'groq').querySelector('input'), GROQ_KEY);
		await click(buttonIn(provider(m, 'groq'), 'Save'));
		// The own key makes Groq work; the service is still missing from this build.
		expect(m.q('[data-testid="cloud-unavailable"]')).not.toBeNull();
		expect(badge(cloudCard(m))).toBe('Not available');
		expect(badge(provider(m, 'groq'))).toBe('Active');
		expect(inUse(m)).toBe('In use: Groq with your API key');
	});

	it('offers no switch to Zonvo Cloud from Local either', async () => {
		const m = await openPage({ has_api_key: false, get_transcription_mode: 'Local', get_local_model_status: READY });
		expect(m.button('Switch to Zonvo Cloud')).toBeUndefined();
		expect(badge(localCard(m))).toBe('Active');
	});
});

describe('privacy mode', () => {
	it('shows Local in effect without storing it, and the stored mode again when privacy ends', async () => {
		const m = await openPage({ get_privacy_mode: true, get_transcription_mode: 'CloudGroq' });
		expect(modeWrites(m)).toEqual([]);
		expect(m.shell.emittedOf('settings-changed')).toEqual([]);
		expect(m.q('[data-testid="privacy-notice"]')).not.toBeNull();
		expect(badge(localCard(m))).toBe('Active');
		expect(badge(cloudCard(m))).toBeNull();

		m.shell.fire('settings-changed', { privacyMode: false });
		await settle();
		expect(m.q('[data-testid="privacy-notice"]')).toBeNull();
		expect(badge(cloudCard(m))).toBe('Active');
		expect(badge(localCard(m))).toBeNull();

		m.shell.fire('settings-changed', { privacyMode: true });
		await settle();
		expect(badge(localCard(m))).toBe('Active');
		expect(modeWrites(m)).toEqual([]);
	});
});

describe('the Zonvo Cloud card says why it is not used', () => {
	const hint = (m: Mounted) => cloudCard(m).querySelector('.hint')?.textContent?.trim();
	const PRIVACY = 'Not used in Privacy Mode, which transcribes with the local model only.';
	it.each<[string, Record<string, Answer>, string, string | null]>([
		['in use', {}, 'Fast, accurate cloud transcription', 'Active'],
		['an own Groq key saved', { has_own_groq_api_key: true }, 'Not used while your own Groq API key is saved.', null],
		['privacy mode', { get_privacy_mode: true }, PRIVACY, null],
		['privacy mode with an own Groq key saved', { get_privacy_mode: true, has_own_groq_api_key: true }, PRIVACY, null],
		['privacy mode with the mode Deepgram', { get_privacy_mode: true, get_transcription_mode: 'CloudDeepgram' }, PRIVACY, null],
		['privacy mode in a build without it', { get_privacy_mode: true, has_api_key: false }, 'Not available in this version of Zonvo.', 'Not available']
	])('%s', async (_, answers, text, shownBadge) => {
		const m = await openPage(answers, false);
		expect(hint(m)).toBe(text);
		expect(badge(cloudCard(m))).toBe(shownBadge);
	});

	it('follows privacy mode switched elsewhere', async () => {
		const m = await openPage({ has_own_groq_api_key: true }, false);
		m.shell.fire('settings-changed', { privacyMode: true });
		await settle();
		expect(hint(m)).toBe(PRIVACY);
		m.shell.fire('settings-changed', { privacyMode: false });
		await settle();
		expect(hint(m)).toBe('Not used while your own Groq API key is saved.');
	});
});

describe('local model', () => {
	it('switches the model choice, refreshing the status, and keeps the shown model when refused', async () => {
		const m = await openPage();
		m.shell.answer('get_local_model_status', { ...MISSING, model: 'ggml-small.en-q5_1.bin' });
		await click(m.button('Quality'));
		expect(m.shell.calls.find((c) => c.cmd === 'set_local_model_mode')?.args).toEqual({ mode: 'quality' });
		expect(m.shell.count('get_local_model_status')).toBe(2);
		expect(m.q('.model-info')?.textContent).toContain('190 MB');
		expect(m.button('Download Model (190 MB)')).toBeDefined();

		m.shell.answer('set_local_model_mode', () => Promise.reject('disk full'));
		await click(m.button('Speed'));
		expect(m.q('.model-info')?.textContent).toContain('Higher accuracy transcription');
	});

	it('downloads with progress and shows "Model ready" when the file is in place', async () => {
		const m = await openPage();
		const held = m.shell.hold('download_local_model');
		await click(m.button('Download Model (31 MB)'));
		expect(m.q('[data-testid="download-progress"]')?.textContent?.trim()).toBe('0%');
		// A second press while it runs starts nothing.
		expect(m.button('Download Model (31 MB)')).toBeUndefined();
		m.shell.fire('model-download-progress', { model: TINY.model, downloaded: 13, total: 31, percent: 42 });
		await settle();
		expect(m.q('.percent')?.textContent).toBe('42%');
		expect(m.q<HTMLElement>('.fill')?.style.width).toBe('42%');

		m.shell.answer('get_local_model_status', READY);
		m.shell.fire('model-download-complete', { model: TINY.model, path: READY.path });
		await settle();
		expect(m.text()).toContain('Model ready');
		held[0].resolve(READY.path);
		await settle();
		expect(m.shell.count('download_local_model')).toBe(1);
		expect(buttonIn(localCard(m), 'Use Local')).toBeDefined();
	});

	it('shows why a download failed with a way to try again, which starts from 0%', async () => {
		const refusal = 'Failed to start download: Could not connect to server';
		const m = await openPage({ download_local_model: () => Promise.reject(refusal) });
		await click(m.button('Download Model (31 MB)'));
		expect(localCard(m).querySelector('[role="alert"]')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
			'Download failed: Zonvo could not reach the download server. Check your internet connection and try again. ' +
				`${refusal} Try Again`
		);
		const held = m.shell.hold('download_local_model');
		await click(m.button('Try Again'));
		expect(m.q('[data-testid="download-progress"]')?.textContent?.trim()).toBe('0%');
		expect(localCard(m).querySelector('[role="alert"]')).toBeNull();
		held[0].reject('Model verification failed: hash mismatch');
		await settle();
		expect(localCard(m).textContent).toContain('Download failed: Model verification failed: hash mismatch');
		expect(m.shell.count('download_local_model')).toBe(2);
	});

	it('says the download is being verified after the transfer', async () => {
		const m = await openPage();
		m.shell.hold('download_local_model');
		await click(m.button('Download Model (31 MB)'));
		m.shell.fire('model-download-progress', { percent: 100 });
		m.shell.fire('model-download-verifying', { model: TINY.model });
		await settle();
		expect(m.q('.percent')?.textContent).toBe('Verifying...');
		expect(m.q<HTMLElement>('.fill')?.style.width).toBe('100%');
	});

	it('says when the model cannot be deleted or the model choice cannot be stored', async () => {
		const m = await openPage({
			get_local_model_status: READY,
			delete_local_model: () => Promise.reject('Failed to delete model: Permission denied'),
			set_local_model_mode: () => Promise.reject('Failed to save settings: disk full')
		});
		await click(m.button('Delete'));
		await click(m.button('Quality'));
		await settle();
		expect(m.q('.segment.selected')?.textContent).toBe('Speed');
		expect(m.toastTexts()).toEqual([
			'Could not delete the voice model: Failed to delete model: Permission denied',
			'Could not change the voice model: Failed to save settings: disk full'
		]);
	});

	it('deletes the model without changing the mode', async () => {
		const m = await openPage({ get_transcription_mode: 'Local', get_local_model_status: READY });
		m.shell.answer('get_local_model_status', MISSING);
		await click(m.button('Delete'));
		expect(m.shell.count('delete_local_model')).toBe(1);
		expect(modeWrites(m)).toEqual([]);
		expect(badge(localCard(m))).toBe('Active');
		expect(m.button('Download Model (31 MB)')).toBeDefined();
	});
});

describe('the engine in use, at the top', () => {
	const NO_MODEL = 'The voice model is not downloaded yet';
	it.each([
		[{}, 'Zonvo Cloud', null],
		[{ has_own_groq_api_key: true }, 'Groq with your API key', null],
		[{ has_api_key: false }, 'None', 'Zonvo Cloud is not available in this version'],
		[{ get_transcription_mode: 'CloudDeepgram', has_deepgram_api_key: true }, 'Deepgram with your API key', null],
		[{ get_transcription_mode: 'CloudDeepgram' }, 'Deepgram with your API key', 'No Deepgram key is saved'],
		[{ get_transcription_mode: 'Local', get_local_model_status: READY }, 'Local model (Speed)', null],
		[{ get_transcription_mode: 'Local', get_local_model_mode: 'quality' }, 'Local model (Quality)', NO_MODEL],
		[{ get_privacy_mode: true, has_own_groq_api_key: true }, 'Local model (Speed), for Privacy Mode', NO_MODEL],
		[{ get_privacy_mode: true, get_local_model_status: READY }, 'Local model (Speed), for Privacy Mode', null]
	] as [Record<string, Answer>, string, string | null][])('%j: %s', async (answers, name, problem) => {
		const m = await openPage(answers, false);
		expect(inUse(m)).toBe(`In use: ${name}`);
		const why = m.q('[data-testid="engine-in-use"] .why')?.textContent ?? null;
		if (problem === null) expect(why).toBeNull();
		else expect(why).toContain(problem);
		// Where the engine cannot run, the ways to mend it are open from the start.
		expect(m.q('.advanced') !== null).toBe(problem !== null);
	});

	it('shows the section body only once the reads are in, with Advanced Options already decided', async () => {
		let answer: (value: unknown) => void = () => {};
		const m = await mountSettings(TranscriptionPage, { has_api_key: () => new Promise((resolve) => (answer = resolve)) });
		await settle(2);
		expect(m.q('h1')?.textContent).toBe('Transcription');
		expect(m.button('Advanced Options')).toBeUndefined();
		expect(m.q('[data-testid="engine-in-use"]')).toBeNull();
		answer(false);
		await settle(2);
		expect(m.button('Advanced Options')?.getAttribute('aria-expanded')).toBe('true');
		expect(m.q('.advanced')).not.toBeNull();
	});

	it('warns in the privacy notice when no model is downloaded', async () => {
		const missing = await openPage({ get_privacy_mode: true }, false);
		expect(missing.q('[data-testid="privacy-notice"]')?.textContent).toContain(
			'No voice model is downloaded, so every dictation fails until you download it below.'
		);
		expect(missing.button('Download Model (31 MB)')).toBeDefined();
		const ready = await openPage({ get_privacy_mode: true, get_local_model_status: READY }, false);
		expect(ready.q('[data-testid="privacy-notice"]')?.textContent).not.toContain('No voice model');
	});
});
