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

	it('keeps the typed text and changes nothing when the back end refuses the key', async () => {
		const m = await openPage({ set_api_key: () => Promise.reject("Groq API key should start with 'gsk_'") });
		await type(provider(m, 'groq').querySelector('input'), 'sk-wrong');
		await click(buttonIn(provider(m, 'groq'), 'Save'));
		expect(provider(m, 'groq').querySelector('input')!.value).toBe('sk-wrong');
		expect(modeWrites(m)).toEqual([]);
		expect(m.shell.emittedOf('settings-changed')).toEqual([]);
		expect(badge(cloudCard(m))).toBe('Active');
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

	it('changes nothing and announces nothing when the mode cannot be stored', async () => {
		const m = await openPage({ get_transcription_mode: 'Local', set_transcription_mode: () => Promise.reject('disk full') });
		await click(m.button('Switch to Zonvo Cloud'));
		expect(badge(localCard(m))).toBe('Active');
		expect(m.shell.emittedOf('settings-changed')).toEqual([]);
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
		expect(m.q('[data-testid="cloud-unavailable"]')).toBeNull();
		expect(badge(provider(m, 'groq'))).toBe('Active');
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

	it('returns to the download button when the download fails, and starts again from 0%', async () => {
		const m = await openPage({ download_local_model: () => Promise.reject('Model verification failed') });
		await click(m.button('Download Model (31 MB)'));
		expect(m.button('Download Model (31 MB)')).toBeDefined();
		expect(m.q('[role="alert"]')).toBeNull();
		await click(m.button('Download Model (31 MB)'));
		expect(m.shell.count('download_local_model')).toBe(2);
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
