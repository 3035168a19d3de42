import { afterEach, describe, expect, it } from 'vitest';
import { click, mountSettings, settle, unmountAll, type Mounted } from '../test-helpers';
import RecordingPage from './RecordingPage.svelte';

afterEach(unmountAll);

const DEVICES = [
	{ id: 'USB Headset', name: 'USB Headset' },
	{ id: 'Built-in Audio', name: 'Built-in Audio' }
];

const cards = (m: Mounted) => m.all('[role="radio"]');
const selectedCard = (m: Mounted) => cards(m).find((c) => c.getAttribute('aria-checked') === 'true')?.querySelector('.card-title')?.textContent;
const list = (m: Mounted) => m.q<HTMLSelectElement>('select')!;
const shownEntry = (m: Mounted) => (list(m).selectedIndex < 0 ? null : list(m).options[list(m).selectedIndex].text);

async function pick(m: Mounted, value: string) {
	list(m).value = value;
	list(m).dispatchEvent(new Event('change', { bubbles: true }));
	await settle();
}

describe('recording mode', () => {
	it('reads the mode, then the devices, then the selection, and shows them', async () => {
		const m = await mountSettings(RecordingPage, {
			get_recording_mode: 'Toggle',
			get_audio_devices: DEVICES,
			get_selected_microphone: 'Built-in Audio'
		});
		expect(m.shell.names(['get_recording_mode', 'get_audio_devices', 'get_selected_microphone'])).toEqual([
			'get_recording_mode',
			'get_audio_devices',
			'get_selected_microphone'
		]);
		expect(cards(m).map((c) => c.querySelector('.card-title')?.textContent)).toEqual([
			'Push to Talk',
			'Toggle',
			'Voice Activated'
		]);
		expect(selectedCard(m)).toBe('Toggle');
		expect(m.q('[data-testid="mode-info"]')?.textContent).toBe(
			'Press your hotkey once to start recording. Press it again to stop and transcribe.'
		);
		expect([...list(m).options].map((o) => o.text)).toEqual(['System Default', 'USB Headset', 'Built-in Audio']);
		expect(shownEntry(m)).toBe('Built-in Audio');
	});

	it('stores a clicked mode, the selected one too, and announces it each time', async () => {
		const m = await mountSettings(RecordingPage);
		await click(cards(m)[1]);
		expect(selectedCard(m)).toBe('Toggle');
		await click(cards(m)[1]);
		expect(m.shell.calls.filter((c) => c.cmd === 'set_recording_mode').map((c) => c.args)).toEqual([
			{ mode: 'Toggle' },
			{ mode: 'Toggle' }
		]);
		expect(m.shell.emittedOf('settings-changed')).toEqual([{ recordingMode: 'Toggle' }, { recordingMode: 'Toggle' }]);
	});

	it('changes and announces nothing when the mode is refused, and shows the voice text for an unknown mode', async () => {
		const m = await mountSettings(RecordingPage, {
			get_recording_mode: 'Hold',
			set_recording_mode: () => Promise.reject('Invalid recording mode: Toggle')
		});
		expect(selectedCard(m)).toBeUndefined();
		expect(m.q('[data-testid="mode-info"]')?.textContent).toMatch(/^Press your hotkey to start listening/);
		await click(cards(m)[1]);
		expect(selectedCard(m)).toBeUndefined();
		expect(m.shell.emittedOf('settings-changed')).toEqual([]);
	});
});

describe('microphone', () => {
	it('stores the chosen device, and null for "System Default"', async () => {
		const m = await mountSettings(RecordingPage, { get_audio_devices: DEVICES });
		expect(shownEntry(m)).toBe('System Default');
		await pick(m, 'USB Headset');
		await pick(m, '');
		expect(m.shell.calls.filter((c) => c.cmd === 'set_selected_microphone').map((c) => c.args)).toEqual([
			{ deviceId: 'USB Headset' },
			{ deviceId: null }
		]);
		expect(shownEntry(m)).toBe('System Default');
	});

	it('shows no entry chosen for a stored device that is gone', async () => {
		const m = await mountSettings(RecordingPage, { get_audio_devices: DEVICES, get_selected_microphone: 'Old Webcam' });
		expect(shownEntry(m)).toBeNull();
	});

	it('disables the list while loading, reloads on refresh, and keeps what it had when a read fails', async () => {
		const m = await mountSettings(RecordingPage, { get_audio_devices: DEVICES, get_selected_microphone: 'USB Headset' });
		const held = m.shell.hold('get_audio_devices');
		await click(m.q('button[title="Refresh device list"]'));
		expect(list(m).disabled).toBe(true);
		expect(m.q<HTMLButtonElement>('button[title="Refresh device list"]')!.disabled).toBe(true);
		held[0].reject('PulseAudio went away');
		await settle();
		expect(list(m).disabled).toBe(false);
		expect([...list(m).options].map((o) => o.text)).toEqual(['System Default', 'USB Headset', 'Built-in Audio']);
		expect(shownEntry(m)).toBe('USB Headset');
		// A failing device list skips the selection read.
		expect(m.shell.count('get_selected_microphone')).toBe(1);
	});

	it('says why a pick could not be stored and shows the microphone still in use', async () => {
		const m = await mountSettings(RecordingPage, {
			get_audio_devices: DEVICES,
			get_selected_microphone: 'USB Headset',
			set_selected_microphone: () => Promise.reject('Failed to save settings: disk full')
		});
		await pick(m, 'Built-in Audio');
		expect(shownEntry(m)).toBe('USB Headset');
		expect(m.toastTexts()).toEqual(['Could not choose the microphone: Failed to save settings: disk full']);
	});

	it('says when the microphones cannot be listed', async () => {
		const m = await mountSettings(RecordingPage, {
			get_audio_devices: () => Promise.reject('Failed to connect to the audio server: Connection refused')
		});
		expect(m.q('[role="alert"]')?.textContent).toBe(
			'Could not list the microphones: Failed to connect to the audio server: Connection refused'
		);
		m.shell.answer('get_audio_devices', DEVICES);
		await click(m.q('[aria-label="Refresh device list"]'));
		await settle();
		expect(m.q('[role="alert"]')).toBeNull();
	});

	it('says when the recording mode cannot be stored', async () => {
		const m = await mountSettings(RecordingPage, { set_recording_mode: () => Promise.reject('disk full') });
		await click(cards(m)[1]);
		expect(selectedCard(m)).toBe('Push to Talk');
		expect(m.toastTexts()).toEqual(['Could not change the recording mode: disk full']);
	});
});
