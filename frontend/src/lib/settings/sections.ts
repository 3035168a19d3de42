// The sections of the settings window in sidebar order. A section is one line here and one page
// component in pages/; the page takes no properties and loads what it shows itself.
import type { Component } from 'svelte';
import type { IconName } from './icons';
import CommandsPage from './pages/CommandsPage.svelte';
import DictionaryPage from './pages/DictionaryPage.svelte';
import FeaturesPage from './pages/FeaturesPage.svelte';
import HistoryPage from './pages/HistoryPage.svelte';
import HotkeyPage from './pages/HotkeyPage.svelte';
import PreferencesPage from './pages/PreferencesPage.svelte';
import RecordingPage from './pages/RecordingPage.svelte';
import SnippetsPage from './pages/SnippetsPage.svelte';
import TranscriptionPage from './pages/TranscriptionPage.svelte';
import UpdatesPage from './pages/UpdatesPage.svelte';

export interface Section {
	id: string;
	label: string;
	/** The sidebar group it is listed under; null lists it above the named groups. */
	group: string | null;
	icon: IconName;
	page: Component;
}

export const SECTIONS: readonly Section[] = [
	{ id: 'history', label: 'History', group: null, icon: 'clock', page: HistoryPage },
	{ id: 'transcription', label: 'Transcription', group: 'Voice', icon: 'mic', page: TranscriptionPage },
	{ id: 'recording', label: 'Recording', group: 'Voice', icon: 'circle', page: RecordingPage },
	{ id: 'hotkey', label: 'Hotkey', group: 'Voice', icon: 'keyboard', page: HotkeyPage },
	{ id: 'features', label: 'AI & Formatting', group: 'Features', icon: 'sparkles', page: FeaturesPage },
	{ id: 'dictionary', label: 'Dictionary', group: 'Features', icon: 'book', page: DictionaryPage },
	{ id: 'snippets', label: 'Snippets', group: 'Features', icon: 'zap', page: SnippetsPage },
	{ id: 'commands', label: 'Commands', group: 'Features', icon: 'terminal', page: CommandsPage },
	{ id: 'backup', label: 'Preferences', group: 'System', icon: 'settings', page: PreferencesPage },
	{ id: 'updates', label: 'Updates', group: 'System', icon: 'download', page: UpdatesPage }
];

export const FIRST_SECTION = 'history';

export function findSection(id: unknown): Section | undefined {
	return typeof id === 'string' ? SECTIONS.find((section) => section.id === id) : undefined;
}

/** The sections grouped for the sidebar, groups in the order of their first section. */
export function sectionGroups(): { label: string | null; sections: Section[] }[] {
	const groups: { label: string | null; sections: Section[] }[] = [];
	for (const section of SECTIONS) {
		const group = groups.find((g) => g.label === section.group);
		if (group) group.sections.push(section);
		else groups.push({ label: section.group, sections: [section] });
	}
	return groups;
}
