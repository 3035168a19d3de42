import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import MinibarPage from '$lib/minibar/MinibarPage.svelte';
import { fakeShell, type Answer } from '$lib/minibar/test-shell';
import { createToastStore, toastStore } from '$lib/toast/toast-store.svelte';
import SettingsApp from './SettingsApp.svelte';
import { SECTIONS } from './sections';
import { click, mountSettings, settingsAnswers, settle, unmountAll, type Mounted } from './test-helpers';

afterEach(() => {
	unmountAll();
	vi.useRealTimers();
});

async function openApp(answers: Record<string, Answer> = {}) {
	const shell = fakeShell({ ...settingsAnswers(), ...answers });
	const m = await mountSettings(SettingsApp, {}, { shell, props: { bridge: shell.bridge }, withContext: false });
	await settle(2);
	return m;
}

const activeItem = (m: Mounted) => m.q('nav .item.active')?.textContent?.trim();
const shownSection = (m: Mounted) => m.q('.section')?.getAttribute('data-section');
const dots = (m: Mounted) => m.all('.dot').map((d) => (d.classList.contains('current') ? 'current' : d.classList.contains('done') ? 'done' : 'later'));

describe('start of the page', () => {
	// Every element the page ever drew that matches `selector`, from its first frame on.
	function watchFor(target: HTMLElement, selector: string) {
		const seen: string[] = [];
		const look = () => {
			for (const el of target.querySelectorAll(selector)) seen.push(el.outerHTML.slice(0, 60));
		};
		const observer = new MutationObserver(look);
		observer.observe(target, { childList: true, subtree: true });
		look();
		return { seen, stop: () => observer.disconnect() };
	}

	async function openHeld() {
		const shell = fakeShell({ ...settingsAnswers() });
		const loads = shell.hold('load_settings');
		const onboarding = shell.hold('get_onboarding_complete');
		const target = document.createElement('div');
		document.body.append(target);
		const watched = { layout: watchFor(target, 'nav, .settings-layout'), welcome: watchFor(target, '.onboarding') };
		const app = mount(SettingsApp, { target, props: { bridge: shell.bridge } });
		await settle(2);
		const close = () => {
			watched.layout.stop();
			watched.welcome.stop();
			unmount(app);
			target.remove();
		};
		return { shell, loads, onboarding, target, watched, close };
	}

	it('asks for the settings and the onboarding together and draws nothing until both have answered', async () => {
		const held = await openHeld();
		// Both are out before either has answered.
		expect(held.shell.names()).toEqual(expect.arrayContaining(['load_settings', 'get_onboarding_complete']));
		expect(held.target.querySelector('nav, .onboarding, .section')).toBeNull();
		held.onboarding[0].resolve(true);
		await settle(2);
		expect(held.target.querySelector('nav, .onboarding')).toBeNull();
		held.loads[0].resolve(null);
		await settle(2);
		expect(held.target.querySelector('.onboarding')).toBeNull();
		expect(held.target.querySelector('nav .item.active')?.textContent?.trim()).toBe('History');
		expect(held.target.querySelector('.section')?.getAttribute('data-section')).toBe('history');
		expect(held.watched.welcome.seen).toEqual([]);
		held.close();
	});

	it('draws the welcome card first for a new user: the settings never show before it', async () => {
		const held = await openHeld();
		held.loads[0].resolve(null);
		await settle(2);
		held.onboarding[0].resolve(false);
		await settle(2);
		expect(held.target.querySelector('.onboarding h1')?.textContent).toBe('Welcome to Zonvo');
		expect(held.watched.layout.seen).toEqual([]);
		// No page of a section was built behind it either.
		expect(held.shell.count('get_history_entries')).toBe(0);
		held.close();
	});

	it('opens on the section asked for while it was deciding', async () => {
		const held = await openHeld();
		held.shell.fire('navigate-to-section', { section: 'nothing-of-ours' });
		held.shell.fire('navigate-to-section', { section: 'transcription' });
		await settle();
		held.loads[0].resolve(null);
		held.onboarding[0].resolve(true);
		await settle(3);
		expect(held.target.querySelector('nav .item.active')?.textContent?.trim()).toBe('Transcription');
		expect(held.target.querySelector('.section')?.getAttribute('data-section')).toBe('transcription');
		expect(held.shell.count('get_history_entries')).toBe(0);
		held.close();
	});

	it('draws the first page once its faces are loaded, so no text changes face after it', async () => {
		let loaded = () => {};
		const faces = new Promise<void>((resolve) => (loaded = resolve));
		const load = vi.fn(() => faces);
		const saved = Object.getOwnPropertyDescriptor(document, 'fonts');
		Object.defineProperty(document, 'fonts', { configurable: true, value: { load } });
		try {
			const m = await openApp({ get_onboarding_complete: false });
			expect(load).toHaveBeenCalledWith('600 1em Fraunces');
			expect(m.q('.onboarding')).toBeNull();
			loaded();
			await settle(2);
			expect(m.q('.onboarding h1')?.textContent).toBe('Welcome to Zonvo');
		} finally {
			if (saved) Object.defineProperty(document, 'fonts', saved);
			else delete (document as { fonts?: unknown }).fonts;
		}
	});

	it.each([
		['fails', () => Promise.reject('store unreadable')],
		['answers something other than false', 'yes']
	])('keeps the settings when get_onboarding_complete %s, and ignores a failing load_settings', async (_, reply) => {
		const m = await openApp({ get_onboarding_complete: reply, load_settings: () => Promise.reject('locked') });
		expect(m.q('.onboarding')).toBeNull();
		expect(m.q('nav')).not.toBeNull();
	});
});

describe('database notice', () => {
	it('sits at the top of the content, above whichever section is shown', async () => {
		const m = await openApp({
			get_data_notice: { kind: 'key_missing', reason: 'no key', database: '/d/zonvo.db', kept_as: null }
		});
		const content = m.q('main.content .wrapper');
		expect(content?.firstElementChild?.getAttribute('role')).toBe('alert');
		expect(content?.firstElementChild?.textContent).toContain('its key is missing');
		await click(m.q('nav .item[data-section="transcription"]'));
		expect(m.q('main.content .wrapper')?.firstElementChild?.getAttribute('role')).toBe('alert');
		expect(shownSection(m)).toBe('transcription');
	});

	it('takes no room when the database is fine', async () => {
		const m = await openApp({ get_data_notice: null });
		expect(m.q('.data-notice')).toBeNull();
		expect(m.q('main.content .wrapper')?.firstElementChild?.classList.contains('section')).toBe(true);
	});
});

describe('hotkey notice', () => {
	const TAKEN =
		'Failed to register shortcut "CommandOrControl+`": the key combination is already registered by another application';
	const refused = (hotkey: string, active: string | null) => ({ hotkey, active, error: TAKEN, key_labels: {} });
	const notice = (m: Mounted) => m.q('.hotkey-notice')?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

	it('tells at the top of every section that the stored hotkey could not be registered, and leads to the Hotkey page', async () => {
		const m = await openApp({ get_data_notice: null, get_hotkey_status: refused('CommandOrControl+`', null) });
		expect(m.q('main.content .wrapper')?.firstElementChild?.classList.contains('hotkey-notice')).toBe(true);
		expect(notice(m)).toBe(
			'Your hotkey is not working ' +
				'Your hotkey Ctrl + ` could not be registered. This hotkey is already in use by the desktop or another application. Please choose a different combination. ' +
				'No hotkey starts a dictation until you choose one that works. Choose another hotkey'
		);
		await click(m.q('nav .item[data-section="dictionary"]'));
		expect(notice(m)).not.toBeNull();

		await click(m.button('Choose another hotkey'));
		expect(shownSection(m)).toBe('hotkey');
		expect(activeItem(m)).toBe('Hotkey');
		// The page says it itself, with the hotkey in effect.
		expect(notice(m)).toBeNull();
		expect(m.q('.key-area')?.textContent?.trim()).toBe('No hotkey is active');
		expect(m.q('.section [role="alert"]')?.textContent).toContain('Your hotkey Ctrl + ` could not be registered.');
	});

	it('follows the registrations of the minibar: after a change or an import that fails, and one that works', async () => {
		let status: unknown = { hotkey: 'Alt+K', active: 'Alt+K', error: null, key_labels: {} };
		const m = await openApp({ get_data_notice: null, get_hotkey_status: () => status });
		expect(notice(m)).toBeNull();

		// An imported hotkey that another program holds: the minibar keeps the one it had.
		status = refused('Control+F9', 'Alt+K');
		m.shell.fire('hotkey-registration-result', { success: false, hotkey: 'Control+F9', error: TAKEN });
		await settle(2);
		expect(notice(m)).toContain('Your hotkey Ctrl + F9 could not be registered.');
		expect(notice(m)).toContain('Alt + K still starts a dictation.');

		status = { hotkey: 'Control+F10', active: 'Control+F10', error: null, key_labels: {} };
		m.shell.fire('hotkey-registration-result', { success: true, hotkey: 'Control+F10' });
		await settle(2);
		expect(notice(m)).toBeNull();
	});

	it('stays away while the hotkey works or its state cannot be read', async () => {
		for (const reply of [
			{ hotkey: 'Alt+K', active: 'Alt+K', error: null, key_labels: {} },
			// The minibar has not registered yet.
			{ hotkey: 'Alt+K', active: null, error: null, key_labels: {} },
			() => Promise.reject('no such command')
		]) {
			const m = await openApp({ get_data_notice: null, get_hotkey_status: reply });
			expect(notice(m)).toBeNull();
			m.close();
		}
	});
});

describe('failed dictation notice', () => {
	it('keeps the newest failure the minibar told readable, whichever section is shown, until dismissed', async () => {
		const refused = { message: 'Authentication failed: Invalid API key: Invalid API Key', kind: 'authentication_failed', service: 'groq' };
		const m = await openApp({ get_recording_mode: 'PushToTalk', get_sound_enabled: false, stop_recording: () => Promise.reject(refused) });
		const target = document.createElement('div');
		document.body.append(target);
		const tones = { play: vi.fn(), prepare: vi.fn() };
		const minibar = mount(MinibarPage, { target, props: { bridge: m.shell.bridge, toasts: createToastStore(), tones } });
		await settle(3);
		expect(m.q('.failure-notice')).toBeNull();

		m.shell.press();
		await settle(3);
		m.shell.release();
		await settle(4);
		const notice = () => m.q('.failure-notice')?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
		expect(notice()).toMatch(/^Dictation failed at .+ Stop failed: Groq refused the API key\. Check it in Settings\. Authentication failed: Invalid API key: Invalid API Key Dismiss$/);

		await click(m.q('nav .item[data-section="hotkey"]'));
		expect(notice()).toContain('Groq refused the API key');

		// A later failure takes its place; a dictation that works leaves it there.
		m.shell.answer('stop_recording', () => Promise.reject({ message: 'No audio recorded - no speech detected', kind: 'no_speech' }));
		m.shell.press();
		await settle(3);
		m.shell.release();
		await settle(4);
		expect(notice()).toContain('Stop failed: No speech heard. Speak after the tone and try again.');
		expect(notice()).not.toContain('Groq');
		m.shell.fire('recording-state-changed', { isRecording: false, result: { text: 'Hi.', success: true } });
		await settle();
		expect(notice()).toContain('No speech heard');

		await click(m.button('Dismiss') ?? null);
		expect(m.q('.failure-notice')).toBeNull();
		unmount(minibar);
		target.remove();
	});
});

describe('onboarding', () => {
	it('goes from welcome to ready and lands on History once both commands succeeded', async () => {
		const m = await openApp({ get_onboarding_complete: false });
		expect(m.q('nav')).toBeNull();
		expect(m.q('h1')?.textContent).toBe('Welcome to Zonvo');
		expect(dots(m)).toEqual(['current', 'later']);

		await click(m.button('Get Started'));
		expect(m.q('h1')?.textContent).toBe("You're all set!");
		expect(dots(m)).toEqual(['done', 'current']);
		expect(m.q('[role="img"][aria-label^="Press Ctrl"]')).not.toBeNull();
		expect(m.text()).toContain('The Zonvo icon in your taskbar is ready.');

		await click(m.button('Start Using Zonvo'));
		await settle();
		expect(m.shell.calls.filter((c) => c.cmd.startsWith('set_')).map((c) => [c.cmd, c.args])).toEqual([
			['set_transcription_mode', { mode: 'CloudGroq' }],
			['set_onboarding_complete', { complete: true }]
		]);
		expect(m.q('.onboarding')).toBeNull();
		expect(activeItem(m)).toBe('History');
		expect(m.q('[data-testid="choose-engine"]')).toBeNull();
	});

	it('leads to Transcription, saying why, when no engine could transcribe', async () => {
		const nothing = { has_api_key: false, has_deepgram_api_key: false };
		const m = await openApp({ get_onboarding_complete: false, ...nothing });
		await click(m.button('Get Started'));
		// Nothing can transcribe yet: the card does not call the set-up done.
		expect(m.q('h1')?.textContent).toBe('One more step');
		expect(m.q('.tile.success')).toBeNull();
		expect(m.q('[data-testid="choose-engine"]')?.textContent?.replace(/\s+/g, ' ').trim()).toBe(
			'Next, choose a transcription engine: this version has no built-in cloud service.'
		);
		await click(m.button('Start Using Zonvo'));
		await settle(3);
		expect(activeItem(m)).toBe('Transcription');
		expect(shownSection(m)).toBe('transcription');

		// Any one way to transcribe (a Deepgram key, a downloaded model) keeps the usual landing.
		for (const ready of [{ has_deepgram_api_key: true }, { get_local_model_status: { downloaded: true } }]) {
			const other = await openApp({ get_onboarding_complete: false, ...nothing, ...ready });
			await click(other.button('Get Started'));
			expect(other.q('[data-testid="choose-engine"]')).toBeNull();
			expect(other.q('h1')?.textContent).toBe("You're all set!");
			expect(other.q('.tile.success')).not.toBeNull();
			await click(other.button('Start Using Zonvo'));
			await settle();
			expect(activeItem(other)).toBe('History');
		}
	});

	describe('says where Zonvo lives once the window is gone', () => {
		const TASKBAR = 'The Zonvo icon in your taskbar is ready.';
		const LAUNCH = 'Zonvo keeps running in the background: launch it again to open these settings.';
		const hint = (m: Mounted) => m.q('[data-testid="background-hint"]')?.textContent?.trim();

		it.each<[string, Answer, string]>([
			['a tray shows its icon', true, TASKBAR],
			['no tray can show its icon', false, LAUNCH],
			// Not known (an older back end, a read that failed): as on a desktop with a tray.
			['the tray cannot be asked about', () => Promise.reject('Command is_tray_available not found'), TASKBAR]
		])('when %s', async (_, reply, text) => {
			const m = await openApp({ get_onboarding_complete: false, is_tray_available: reply });
			await click(m.button('Get Started'));
			expect(hint(m)).toBe(text);
		});

		it('follows a tray that comes or goes while the card is shown', async () => {
			const m = await openApp({ get_onboarding_complete: false, is_tray_available: true });
			await click(m.button('Get Started'));
			m.shell.fire('tray-availability-changed', { available: false });
			await settle();
			expect(hint(m)).toBe(LAUNCH);
			m.shell.fire('tray-availability-changed', { available: true });
			await settle();
			expect(hint(m)).toBe(TASKBAR);
			m.shell.fire('tray-availability-changed', { available: 'no' });
			await settle();
			expect(hint(m)).toBe(TASKBAR);
		});
	});

	it('draws the stored hotkey, with the key left of 1 as the layout prints it', async () => {
		const picture = async (status: unknown) => {
			const m = await openApp({ get_onboarding_complete: false, get_hotkey_status: status });
			await click(m.button('Get Started'));
			const img = m.q('[role="img"]');
			const shown = [
				img?.getAttribute('aria-label'),
				m.all('.keycap').map((cap) => cap.textContent),
				m.q('[role="img"] .hint')?.textContent?.replace(/\s+/g, ' ').trim() ?? null
			];
			m.close();
			return shown;
		};
		expect(await picture({ hotkey: 'Control+Alt+K', active: 'Control+Alt+K', error: null, key_labels: {} })).toEqual([
			'Press Ctrl and Alt and K together to activate Zonvo',
			['Ctrl', 'Alt', 'K'],
			null
		]);
		expect(
			await picture({ hotkey: 'CommandOrControl+`', active: 'CommandOrControl+`', error: null, key_labels: { '`': '^' } })
		).toEqual([
			'Press Ctrl and ^ together to activate Zonvo',
			['Ctrl', '^'],
			'The ^ key is left of the 1 key'
		]);
		// Unread, the default as a US keyboard prints it.
		expect(await picture(() => Promise.reject('no'))).toEqual([
			'Press Ctrl and backtick together to activate Zonvo',
			['Ctrl', '`~'],
			'The ` key is left of the 1 key'
		]);
	});

	it.each([
		['set_transcription_mode', ['set_transcription_mode']],
		['set_onboarding_complete', ['set_transcription_mode', 'set_onboarding_complete']]
	])('stays on the last step, saying why, when %s fails, and may be finished again', async (failing, sent) => {
		const m = await openApp({ get_onboarding_complete: false, [failing]: () => Promise.reject('disk full') });
		await click(m.button('Get Started'));
		await click(m.button('Start Using Zonvo'));
		await settle();
		expect(m.shell.names(['set_transcription_mode', 'set_onboarding_complete'])).toEqual(sent);
		expect(m.q('h1')?.textContent).toBe("You're all set!");
		expect(m.q('[role="alert"]')?.textContent).toBe('Could not finish: disk full');

		m.shell.answer(failing, null);
		await click(m.button('Start Using Zonvo'));
		await settle();
		expect(m.q('nav')).not.toBeNull();
	});
});

describe('sidebar and sections', () => {
	it('lists the groups and items in order, and every item shows its own section', async () => {
		const m = await openApp();
		expect(m.all('.group-label').map((g) => g.textContent)).toEqual(['Voice', 'Features', 'System']);
		expect(m.all('nav .item').map((i) => i.textContent?.trim())).toEqual(SECTIONS.map((s) => s.label));
		expect(m.all('nav .item svg').map((s) => s.getAttribute('data-icon'))).toEqual(SECTIONS.map((s) => s.icon));
		for (const section of SECTIONS) {
			await click(m.q(`nav .item[data-section="${section.id}"]`));
			expect(activeItem(m)).toBe(section.label);
			expect(shownSection(m)).toBe(section.id);
			expect(m.q('.section h1')?.textContent).toBeTruthy();
		}
		await click(m.q('nav .item[data-section="features"]'));
		expect(m.q('.section h1')?.textContent).toBe('Features');
	});

	it('offers "Quit Zonvo" while no tray can show the icon whose menu has it, and quits as that menu does', async () => {
		const quit = (m: Mounted) => m.q<HTMLButtonElement>('nav [data-testid="quit"]');
		const m = await openApp({ is_tray_available: false, quit_application: null });
		expect(quit(m)?.textContent?.trim()).toBe('Quit Zonvo');
		// Listening first, so a tray that comes while the answer is on its way is not missed.
		const listen = m.shell.calls.findIndex((c) => c.cmd === 'plugin:event|listen' && c.args.event === 'tray-availability-changed');
		expect(listen).toBeGreaterThanOrEqual(0);
		expect(listen).toBeLessThan(m.shell.calls.findIndex((c) => c.cmd === 'is_tray_available'));
		await click(quit(m));
		expect(m.shell.names(['quit_application'])).toEqual(['quit_application']);

		// A panel with a tray starts: the tray's menu has it again.
		m.shell.fire('tray-availability-changed', { available: true });
		await settle();
		expect(quit(m)).toBeNull();
		m.shell.fire('tray-availability-changed', { available: false });
		await settle();
		expect(quit(m)).not.toBeNull();

		// A refusal is told where the user looks.
		m.shell.answer('quit_application', () => Promise.reject('Failed to quit: no loop'));
		await click(quit(m));
		expect(toastStore.toasts.map((t) => `${t.title}: ${t.message}`)).toContain('Could not quit Zonvo: Failed to quit: no loop');
	});

	it.each<[string, Answer]>([
		['a tray shows the icon', true],
		['the tray cannot be asked about', () => Promise.reject('Command is_tray_available not found')],
		['the answer is not yet known', null]
	])('has no "Quit Zonvo" of its own when %s', async (_, reply) => {
		const m = await openApp({ is_tray_available: reply });
		expect(m.q('nav [data-testid="quit"]')).toBeNull();
		expect(m.all('nav button').map((b) => b.textContent?.trim())).toEqual(SECTIONS.map((s) => s.label));
	});

	it('follows "navigate-to-section" for known ids only, rebuilding nothing for the shown one', async () => {
		const m = await openApp();
		m.shell.fire('navigate-to-section', { section: 'transcription' });
		await settle();
		expect(activeItem(m)).toBe('Transcription');
		expect(shownSection(m)).toBe('transcription');

		const page = m.q('.section');
		const reads = m.shell.count('get_transcription_mode');
		for (const payload of [{ section: 'transcription' }, { section: 'settings' }, {}, null, { section: 7 }]) {
			m.shell.fire('navigate-to-section', payload);
			await settle();
		}
		expect(m.q('.section')).toBe(page);
		expect(m.shell.count('get_transcription_mode')).toBe(reads);
		expect(activeItem(m)).toBe('Transcription');
	});

	it('builds a section anew when it is left and chosen again', async () => {
		const m = await openApp();
		await click(m.q('nav .item[data-section="transcription"]'));
		const first = m.q('.section h1');
		await click(m.q('nav .item[data-section="hotkey"]'));
		await click(m.q('nav .item[data-section="transcription"]'));
		expect(m.q('.section h1')?.textContent).toBe('Transcription');
		expect(m.q('.section h1')).not.toBe(first);
	});

	it('shows the privacy pill after the settings are loaded and follows "settings-changed"', async () => {
		const shell = fakeShell({ ...settingsAnswers(), get_privacy_mode: true });
		const loads = shell.hold('load_settings');
		const m = await mountSettings(SettingsApp, {}, { shell, props: { bridge: shell.bridge }, withContext: false });
		expect(shell.count('get_privacy_mode')).toBe(0);
		loads[0].resolve(null);
		await settle(3);
		const pill = () => m.q('[data-testid="privacy-pill"]');
		expect(pill()?.getAttribute('title')).toBe('Privacy Mode Active - Network features disabled');

		shell.fire('settings-changed', { hotkey: 'Alt+K' });
		await settle();
		expect(pill()).not.toBeNull();
		shell.fire('settings-changed', { privacyMode: false });
		await settle();
		expect(pill()).toBeNull();
		shell.fire('settings-changed', { privacyMode: true });
		await settle();
		expect(pill()).not.toBeNull();
	});

	it('hides the pill when the privacy read fails, and stops listening when the window’s page goes', async () => {
		const m = await openApp({ get_privacy_mode: () => Promise.reject('poisoned lock: another task failed inside') });
		expect(m.q('[data-testid="privacy-pill"]')).toBeNull();
		expect(m.shell.listening('navigate-to-section')).toBe(true);
		expect(m.shell.listening('settings-changed')).toBe(true);
		m.close();
		await settle();
		expect(m.shell.listenerCount()).toBe(0);
	});
});
