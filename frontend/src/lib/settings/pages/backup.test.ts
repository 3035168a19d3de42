import { describe, expect, it } from 'vitest';
import { fakeShell } from '$lib/minibar/test-shell';
import { backupFileName, importBackup, importFailed, importSucceeded, tooLargeText } from './backup';

describe('backup file name', () => {
	it.each([
		['2025-03-07T12:00:00Z', 'zonvo-backup-2025-03-07.json'],
		// Late in the evening west of Greenwich it is already tomorrow in UTC, and the reverse.
		['2025-03-07T23:30:00-05:00', 'zonvo-backup-2025-03-08.json'],
		['2025-03-08T00:30:00+02:00', 'zonvo-backup-2025-03-07.json'],
		['2025-12-31T23:59:59Z', 'zonvo-backup-2025-12-31.json']
	])('at %s is %s', (instant, name) => {
		expect(backupFileName(new Date(instant))).toBe(name);
	});
});

describe('import result line', () => {
	const result = (settings: boolean) => ({
		dictionary_imported: 3,
		dictionary_skipped: 2,
		snippets_imported: 0,
		snippets_skipped: 1,
		settings_imported: settings
	});

	it('counts what was added, and says when the settings were applied', () => {
		expect(importSucceeded(result(false))).toEqual({ success: true, message: 'Imported 3 dictionary entries, 0 snippets' });
		expect(importSucceeded(result(true))).toEqual({
			success: true,
			message: 'Imported 3 dictionary entries, 0 snippets, and settings'
		});
	});

	it("carries the back end's refusal", () => {
		expect(importFailed('Invalid import file: expected value at line 1 column 1')).toEqual({
			success: false,
			message: 'Import failed: Invalid import file: expected value at line 1 column 1'
		});
		expect(importFailed(new Error('file vanished')).message).toBe('Import failed: file vanished');
		expect(tooLargeText(200_000_000)).toBe('Import file too large: 200000000 bytes (max 131315885 bytes)');
	});

	it('imports with the settings and announces the hotkey, then the recording mode, as the back end holds them', async () => {
		const shell = fakeShell({
			import_data: { ...result(true) },
			get_hotkey: 'Alt+Shift+K',
			get_recording_mode: 'Toggle'
		});
		const line = await importBackup(shell.bridge, '{"version":"1.0"}');
		expect(line.success).toBe(true);
		expect(shell.calls.find((c) => c.cmd === 'import_data')?.args).toEqual({
			jsonData: '{"version":"1.0"}',
			includeSettings: true
		});
		expect(shell.emittedOf('settings-changed')).toEqual([{ hotkey: 'Alt+Shift+K' }, { recordingMode: 'Toggle' }]);
	});

	it('announces nothing when no settings were applied or the import failed', async () => {
		const kept = fakeShell({ import_data: result(false) });
		expect((await importBackup(kept.bridge, '{}')).success).toBe(true);
		const refused = fakeShell({
			import_data: () => {
				throw 'Invalid recording mode: Sometimes';
			}
		});
		expect(await importBackup(refused.bridge, '{}')).toEqual({
			success: false,
			message: 'Import failed: Invalid recording mode: Sometimes'
		});
		expect(kept.emittedOf('settings-changed')).toEqual([]);
		expect(refused.emittedOf('settings-changed')).toEqual([]);
	});

	it('still announces the recording mode when the hotkey cannot be read', async () => {
		const shell = fakeShell({
			import_data: result(true),
			get_hotkey: () => {
				throw 'settings store unreadable';
			},
			get_recording_mode: 'VoiceActivated'
		});
		expect((await importBackup(shell.bridge, '{}')).message).toBe('Imported 3 dictionary entries, 0 snippets, and settings');
		expect(shell.emittedOf('settings-changed')).toEqual([{ recordingMode: 'VoiceActivated' }]);
	});
});
