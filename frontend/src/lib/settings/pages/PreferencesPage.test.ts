import { mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import MinibarPage from '$lib/minibar/MinibarPage.svelte';
import { fakeShell, type Answer } from '$lib/minibar/test-shell';
import { createToastStore } from '$lib/toast/toast-store.svelte';
import { click, mountSettings, settingsAnswers, settle, unmountAll, type Mounted } from '../test-helpers';
import PreferencesPage from './PreferencesPage.svelte';

const RESULT = { dictionary_imported: 2, dictionary_skipped: 1, snippets_imported: 1, snippets_skipped: 0, settings_imported: true };

let downloads: { name: string; href: string; type: string; text: Promise<string> }[];
let revoked: string[];

beforeEach(() => {
	downloads = [];
	revoked = [];
	let n = 0;
	const blobs = new Map<string, Blob>();
	vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
		const url = `blob:zonvo://localhost/${++n}`;
		blobs.set(url, blob as Blob);
		return url;
	});
	vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url));
	vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
		const blob = blobs.get(this.href) as Blob;
		downloads.push({ name: this.download, href: this.href, type: blob.type, text: blob.text() });
	});
});

afterEach(() => {
	unmountAll();
	vi.useRealTimers();
});

async function open(answers: Record<string, Answer> = {}) {
	const m = await mountSettings(PreferencesPage, {
		get_autostart_enabled: false,
		set_autostart_enabled: null,
		get_privacy_mode: false,
		set_privacy_mode: null,
		export_all_data: '{\n  "version": "1.0"\n}',
		import_data: RESULT,
		get_hotkey: 'Alt+Shift+K',
		get_recording_mode: 'Toggle',
		...answers
	});
	await settle(2);
	return m;
}

const fileInput = (m: Mounted) => m.q<HTMLInputElement>('input[type="file"]') as HTMLInputElement;
const argsOf = (m: Mounted, cmd: string) => m.shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

/** The user picks files in the chooser (none: cancelled). */
async function choose(m: Mounted, files: File[]) {
	const input = fileInput(m);
	Object.defineProperty(input, 'files', { value: files, configurable: true });
	input.dispatchEvent(new Event('change', { bubbles: true }));
	await settle(4);
}

const line = (m: Mounted) => m.q('.import-line');

describe('preferences page', () => {
	it('reads start at login and privacy mode, and switches them after the back end agreed', async () => {
		const m = await open({ get_autostart_enabled: true });
		const [autostart, privacy] = m.all('[role="switch"]');
		expect(autostart.getAttribute('aria-checked')).toBe('true');
		expect(privacy.getAttribute('aria-checked')).toBe('false');

		await click(autostart);
		expect(argsOf(m, 'set_autostart_enabled')).toEqual([{ enabled: false }]);
		await click(privacy);
		expect(argsOf(m, 'set_privacy_mode')).toEqual([{ enabled: true }]);
		expect(m.shell.emittedOf('settings-changed')).toEqual([{ privacyMode: true }]);
		expect(m.text()).toContain('ACTIVE');
		expect(m.text()).toContain('History saving skipped');
		expect(m.text()).toContain('Local processing may take 1-2 seconds vs <0.5s for cloud');

		await click(privacy);
		expect(m.shell.emittedOf('settings-changed')).toEqual([{ privacyMode: true }, { privacyMode: false }]);
		expect(m.text()).not.toContain('History saving skipped');
	});

	it('announces nothing when privacy mode cannot be stored, and says why', async () => {
		const m = await open({
			set_privacy_mode: () => Promise.reject('settings store unwritable'),
			set_autostart_enabled: () => Promise.reject('Failed to write the autostart entry: Permission denied')
		});
		await click(m.all('[role="switch"]')[1]);
		expect(m.shell.emittedOf('settings-changed')).toEqual([]);
		expect(m.text()).not.toContain('ACTIVE');
		await click(m.all('[role="switch"]')[0]);
		await settle();
		expect(m.all('[role="switch"]').map((s) => s.getAttribute('aria-checked'))).toEqual(['false', 'false']);
		expect(m.toastTexts()).toEqual([
			'Could not turn Privacy Mode on: settings store unwritable',
			'Could not change Launch at Login: Failed to write the autostart entry: Permission denied'
		]);
	});

	it('warns on the privacy card while no voice model is downloaded, with a way to its download', async () => {
		const m = await open({ get_local_model_status: { downloaded: false } });
		const warning = () => m.q('[data-testid="privacy-model-missing"]');
		expect(warning()?.textContent).toContain('Privacy Mode transcribes with the local voice model, which is not downloaded yet.');
		await click(m.all('[role="switch"]')[1]);
		expect(warning()?.textContent).toContain('No voice model is downloaded: every dictation fails until you download one.');
		expect(warning()?.getAttribute('role')).toBe('alert');
		await click(m.button('Download the Voice Model'));
		expect(m.shell.emittedOf('navigate-to-section')).toEqual([{ section: 'transcription' }]);

		const ready = await open({ get_local_model_status: { downloaded: true }, get_privacy_mode: true });
		expect(ready.q('[data-testid="privacy-model-missing"]')).toBeNull();
	});

	it('promises only what the export holds', async () => {
		const m = await open();
		expect(m.text()).toContain('Download your dictionary, snippets, and settings as a JSON file.');
		expect(m.all('.info li').map((li) => li.textContent)).toEqual([
			'Dictionary entries',
			'Snippets and macros',
			'App settings (hotkey, preferences)'
		]);
		expect(m.text()).toContain('Custom commands are not included.');
	});

	it('saves the export as a JSON download named by the UTC date, then shows when', async () => {
		vi.useFakeTimers({ toFake: ['Date'] });
		// Evening of the 7th in New York is already the 8th in UTC.
		vi.setSystemTime(new Date('2025-03-07T23:30:00-05:00'));
		const m = await open();
		expect(m.text()).not.toContain('Last exported');
		await click(m.button('Export'));
		await settle();
		expect(downloads.map((d) => [d.name, d.type])).toEqual([['zonvo-backup-2025-03-08.json', 'application/json']]);
		expect(await downloads[0].text).toBe('{\n  "version": "1.0"\n}');
		expect(m.text()).toContain('Last exported: ');
		expect(m.button('Export')).toBeDefined();

		// The address stays until the page goes: the save dialog may still read it.
		expect(revoked).toEqual([]);
		m.close();
		expect(revoked).toEqual([downloads[0].href]);
	});

	it('shows Exporting... while the back end works, and nothing after a failure', async () => {
		const m = await open();
		const held = m.shell.hold('export_all_data');
		await click(m.button('Export'));
		expect(m.button('Exporting...')?.disabled).toBe(true);
		held[0].reject('database is locked');
		await settle(2);
		expect(m.button('Export')?.disabled).toBe(false);
		expect(downloads).toEqual([]);
		expect(m.text()).not.toContain('Last exported');
		expect(m.toastTexts()).toEqual(['Could not export your data: database is locked']);
	});

	it('imports the chosen file with its settings, reports the counts and announces the imported settings', async () => {
		const m = await open();
		await choose(m, [new File(['{"version":"1.0"}'], 'zonvo-backup-2025-03-07.json', { type: 'application/json' })]);
		expect(argsOf(m, 'import_data')).toEqual([{ jsonData: '{"version":"1.0"}', includeSettings: true }]);
		expect(line(m)?.textContent?.trim()).toBe('Imported 2 dictionary entries, 1 snippets, and settings');
		expect(line(m)?.classList.contains('success')).toBe(true);
		expect(m.shell.emittedOf('settings-changed')).toEqual([{ hotkey: 'Alt+Shift+K' }, { recordingMode: 'Toggle' }]);
		// Emptied, so the same file chosen again is a new import.
		expect(fileInput(m).value).toBe('');
	});

	it.each([
		[{ ...RESULT, dictionary_imported: 0, snippets_imported: 0, settings_imported: false }, 'Imported 0 dictionary entries, 0 snippets']
	])('reports an import of entries that were all there already', async (result, text) => {
		const m = await open({ import_data: result });
		await choose(m, [new File(['{}'], 'b.json')]);
		expect(line(m)?.textContent?.trim()).toBe(text);
		expect(m.shell.emittedOf('settings-changed')).toEqual([]);
	});

	it("shows the back end's refusal, and a file too large without reading it", async () => {
		const m = await open({ import_data: () => Promise.reject('Invalid import file: expected value at line 1 column 1') });
		await choose(m, [new File(['not json'], 'notes.json')]);
		expect(line(m)?.textContent?.trim()).toBe('Import failed: Invalid import file: expected value at line 1 column 1');
		expect(line(m)?.classList.contains('failure')).toBe(true);

		const big = new File(['x'], 'big.json');
		Object.defineProperty(big, 'size', { value: 500_000_000 });
		await choose(m, [big]);
		expect(line(m)?.textContent?.trim()).toBe('Import failed: Import file too large: 500000000 bytes (max 131315885 bytes)');
		expect(m.shell.count('import_data')).toBe(1);
	});

	it('changes nothing when the chooser is cancelled, and imports the same file twice', async () => {
		const m = await open();
		const file = new File(['{}'], 'same.json');
		await choose(m, [file]);
		const before = line(m)?.textContent;
		await choose(m, []);
		expect(line(m)?.textContent).toBe(before);
		await choose(m, [file]);
		expect(m.shell.count('import_data')).toBe(2);
	});

	it('shows Importing... while the back end works', async () => {
		const m = await open();
		const held = m.shell.hold('import_data');
		await choose(m, [new File(['{}'], 'b.json')]);
		expect(m.button('Importing...')?.disabled).toBe(true);
		expect(line(m)).toBeNull();
		held[0].resolve(RESULT);
		await settle(4);
		expect(m.button('Import')?.disabled).toBe(false);
	});

	it('has the minibar take the imported hotkey and recording mode at once', async () => {
		const shell = fakeShell({
			...settingsAnswers(),
			get_autostart_enabled: false,
			import_data: RESULT,
			get_recording_mode: 'PushToTalk'
		});
		const target = document.createElement('div');
		document.body.append(target);
		const tones = { play: vi.fn(), prepare: vi.fn() };
		const minibar = mount(MinibarPage, { target, props: { bridge: shell.bridge, toasts: createToastStore(), tones } });
		await settle(3);
		expect(shell.registered()).toEqual(['CommandOrControl+`']);

		// What the back end holds once the file's settings are stored.
		shell.answer('get_hotkey', 'Alt+Shift+K');
		shell.answer('get_recording_mode', 'Toggle');
		const m = await mountSettings(PreferencesPage, {}, { shell });
		await choose(m, [new File(['{}'], 'backup.json')]);
		await settle(3);
		expect(shell.registered()).toEqual(['Alt+Shift+K']);
		expect(shell.emittedOf('hotkey-registration-result').at(-1)).toEqual({ success: true, hotkey: 'Alt+Shift+K' });

		// The next press is read in the imported mode: a toggle recording goes on after the key is let go.
		shell.press();
		await settle(3);
		shell.release();
		await settle(3);
		expect(shell.count('start_recording')).toBe(1);
		expect(shell.count('stop_recording')).toBe(0);
		unmount(minibar);
		target.remove();
	});
});
