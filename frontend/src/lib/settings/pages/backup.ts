// Export and import of the user's data on the preferences page.
import type { Bridge } from '$lib/bridge';
import { errorText } from '../failures';
import type { ImportResult } from './records';

/**
 * The back end takes no larger file (the largest backup it can write, every character escaped); a
 * larger one is refused before it is read into the page.
 */
export const IMPORT_LIMIT_BYTES = 131_315_885;

const two = (n: number) => String(n).padStart(2, '0');

/** "zonvo-backup-YYYY-MM-DD.json" with the date in UTC. */
export function backupFileName(now: Date): string {
	return `zonvo-backup-${now.getUTCFullYear()}-${two(now.getUTCMonth() + 1)}-${two(now.getUTCDate())}.json`;
}

export interface ImportLine {
	success: boolean;
	message: string;
}

export function importSucceeded(result: ImportResult): ImportLine {
	const settings = result.settings_imported ? ', and settings' : '';
	return {
		success: true,
		message: `Imported ${result.dictionary_imported} dictionary entries, ${result.snippets_imported} snippets${settings}`
	};
}

export function importFailed(error: unknown): ImportLine {
	return { success: false, message: `Import failed: ${errorText(error)}` };
}

/** The same refusal the back end gives, for a file too large to be worth reading. */
export function tooLargeText(size: number): string {
	return `Import file too large: ${size} bytes (max ${IMPORT_LIMIT_BYTES} bytes)`;
}

/**
 * Imports a backup file's text, settings included, and returns the result line. Settings that the
 * import applied are announced to every window as the pages that change them one at a time do, so
 * the minibar takes the imported hotkey and recording mode at once.
 */
export async function importBackup(bridge: Bridge, jsonData: string): Promise<ImportLine> {
	let result: ImportResult;
	try {
		result = await bridge.invoke<ImportResult>('import_data', { jsonData, includeSettings: true });
	} catch (error) {
		return importFailed(error);
	}
	if (result.settings_imported) await announceImportedSettings(bridge);
	return importSucceeded(result);
}

async function announceImportedSettings(bridge: Bridge): Promise<void> {
	// What the back end now holds, which is what it stored from the file.
	const changes: [string, string][] = [
		['get_hotkey', 'hotkey'],
		['get_recording_mode', 'recordingMode']
	];
	for (const [read, key] of changes) {
		try {
			const value = await bridge.invoke<string>(read);
			await bridge.emit('settings-changed', { [key]: value });
		} catch {
			// The import itself succeeded; a window that missed the news reads the value when it is next opened.
		}
	}
}

/**
 * Offers a text to the web view as a download of a JSON file. The address stays valid until
 * `release` is called (when the page goes), since the web view reads it after the user has chosen
 * where to save.
 */
export function offerDownload(text: string, fileName: string): { release(): void } {
	const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
	const link = document.createElement('a');
	link.href = url;
	link.download = fileName;
	link.style.display = 'none';
	document.body.append(link);
	link.click();
	link.remove();
	return { release: () => URL.revokeObjectURL(url) };
}
