#!/usr/bin/env node
// Works the settings window's data pages in the machine's headless chromium through the app's
// loopback door, as a user would, and reports one JSON object a line on standard output:
//   {"kind":"step","name":..}          a step began
//   {"kind":"ready"}                   (history) the pages are up: the test may dictate now
//   {"kind":"saved","path":..}         (export) where the downloaded backup was saved
//   {"kind":"page-error","message":..} an uncaught error in a page
//   {"kind":"done"}                    every step passed (the exit status is 0 then)
// A failed step ends the script with status 1 after {"kind":"failed","step":..,"message":..}.
//   usage: drive_user_data.mjs <scenario> <door url> <main token> <minibar token> <folder> [file]
// Scenarios: "pages" (dictionary, snippets, commands, privacy mode, then an export saved in <folder>),
// "history" (a dictation's row copied, deleted, then a cleared history), "import" (<file> imported
// into this profile), "measure" (where the preferences page's buttons are, for the desktop test).
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { join } from 'node:path';

const [scenario, doorUrl, mainToken, minibarToken, folder, file] = process.argv.slice(2);
if (!scenario || !doorUrl || !mainToken || !folder) {
	console.error('usage: drive_user_data.mjs <scenario> <door url> <main token> <minibar token> <folder> [file]');
	process.exit(2);
}

const say = (record) => process.stdout.write(`${JSON.stringify(record)}\n`);
const base = doorUrl.replace(/\/$/, '');
let shot = 0;
let current = 'start';

const browser = await chromium.launch({
	executablePath: '/usr/bin/chromium',
	args: [
		'--headless',
		'--no-sandbox',
		'--disable-gpu',
		'--disable-quic',
		'--no-first-run',
		'--disable-background-networking',
		'--disable-component-update',
		'--disable-sync',
		'--autoplay-policy=no-user-gesture-required'
	]
});

// One browser context per window: the door's token is an origin-wide cookie.
async function openWindow(label, token, path, viewport) {
	const context = await browser.newContext({ viewport, acceptDownloads: true });
	await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base });
	const page = await context.newPage();
	page.on('pageerror', (error) => say({ kind: 'page-error', window: label, message: String(error) }));
	await page.goto(`${base}${path}?zonvo_token=${token}`);
	return page;
}

async function step(name, work) {
	current = name;
	say({ kind: 'step', name });
	await work();
}

async function picture(page, name) {
	shot += 1;
	// Transitions are run to their end, so a picture never shows a half-turned chevron.
	await page.screenshot({
		path: join(folder, `${String(shot).padStart(2, '0')}-${name}.png`),
		fullPage: true,
		animations: 'disabled'
	});
}

// A command as the page itself would send it, with the page's own cookie.
async function invoke(page, cmd, args = {}) {
	const reply = await page.evaluate(
		async ({ cmd, args }) => {
			const res = await fetch('/__bridge/invoke', {
				method: 'POST',
				headers: { 'Content-Type': 'application/json' },
				body: JSON.stringify({ id: Math.floor(Math.random() * 1e9), cmd, args })
			});
			return res.json();
		},
		{ cmd, args }
	);
	if (!reply.ok) throw new Error(`${cmd} failed: ${JSON.stringify(reply.error)}`);
	return reply.value;
}

const section = (page, label) => page.locator('nav').getByRole('button', { name: label, exact: true }).click();

async function listTexts(page) {
	return page.locator('ul.rows > li').allInnerTexts();
}

async function dictionaryAndSnippets(main) {
	await step('dictionary: add, edit, search, delete', async () => {
		await section(main, 'Dictionary');
		await main.getByText('No dictionary entries yet').waitFor();
		for (const [word, pronunciation, category] of [
			['Anthropic', 'an-throw-pick', 'Companies'],
			['Kubernetes', '', 'Technical'],
			['Zonvo', '', 'General']
		]) {
			await main.getByRole('button', { name: 'Add Word' }).click();
			await main.getByLabel('Word', { exact: true }).fill(`  ${word} `);
			await main.getByLabel('Pronunciation (optional)').fill(pronunciation);
			await main.getByLabel('Category').selectOption(category);
			await main.getByRole('button', { name: 'Add', exact: true }).click();
			// In the list: the sidebar carries the word "Zonvo" too.
			await main.locator('ul.rows > li').getByText(word, { exact: true }).waitFor();
		}
		// Ordered by category, then word.
		assert.deepEqual((await listTexts(main)).map((t) => t.split('\n')[0]), ['Anthropic', 'Zonvo', 'Kubernetes']);

		// A word that is there already: refused, the form stays open with it.
		await main.getByRole('button', { name: 'Add Word' }).click();
		await main.getByLabel('Word', { exact: true }).fill('Zonvo');
		await main.getByLabel('Word', { exact: true }).press('Enter');
		await main.waitForTimeout(300);
		assert.equal(await main.getByLabel('Word', { exact: true }).inputValue(), 'Zonvo');
		await main.getByRole('button', { name: 'Cancel' }).click();

		await main.getByRole('listitem').filter({ hasText: 'Kubernetes' }).getByRole('button', { name: 'Edit dictionary entry' }).click();
		await main.getByLabel('Pronunciation (optional)').fill('koo-ber-net-eez');
		await main.getByRole('button', { name: 'Update', exact: true }).click();
		await main.getByText('koo-ber-net-eez').waitFor();

		const search = main.getByPlaceholder('Search dictionary...');
		await search.pressSequentially('KOO');
		await main.waitForFunction(() => document.querySelectorAll('ul.rows > li').length === 1);
		assert.match((await listTexts(main))[0], /Kubernetes/);
		await search.fill('nothing like it');
		await main.getByText('No dictionary entries yet').waitFor();
		await search.fill('');
		await main.waitForFunction(() => document.querySelectorAll('ul.rows > li').length === 3);
		await picture(main, 'dictionary');

		await main.getByRole('listitem').filter({ hasText: 'Zonvo' }).getByRole('button', { name: 'Delete dictionary entry' }).click();
		await main.waitForFunction(() => document.querySelectorAll('ul.rows > li').length === 2);
		const stored = (await invoke(main, 'get_dictionary_entries')).map((e) => [e.word, e.pronunciation, e.category]);
		assert.deepEqual(stored, [
			['Anthropic', 'an-throw-pick', 'Companies'],
			['Kubernetes', 'koo-ber-net-eez', 'Technical']
		]);
	});

	await step('snippets: add, edit, search, delete', async () => {
		await section(main, 'Snippets');
		await main.getByText('No snippets yet').waitFor();
		for (const [trigger, output, description] of [
			['my email', 'jane.doe@example.com', 'Work address'],
			['sign off', 'Best regards,\nJane', '']
		]) {
			await main.getByRole('button', { name: 'Add Snippet' }).click();
			await main.getByLabel('Trigger Phrase').fill(trigger);
			await main.getByLabel('Output Text').fill(`\n${output}\n\n`);
			await main.getByLabel('Description (optional)').fill(description);
			await main.getByRole('button', { name: 'Add', exact: true }).click();
			await main.getByText(`"${trigger}"`).waitFor();
		}
		await main.getByRole('listitem').filter({ hasText: 'my email' }).getByRole('button', { name: 'Edit snippet' }).click();
		await main.getByLabel('Output Text').fill('jane@example.com');
		await main.getByRole('button', { name: 'Update', exact: true }).click();
		await main.getByText('jane@example.com', { exact: true }).waitFor();

		await main.getByPlaceholder('Search snippets...').pressSequentially('regards');
		await main.waitForFunction(() => document.querySelectorAll('ul.rows > li').length === 1);
		await main.getByPlaceholder('Search snippets...').fill('');
		await main.waitForFunction(() => document.querySelectorAll('ul.rows > li').length === 2);
		await picture(main, 'snippets');

		// A third, then deleted again.
		await main.getByRole('button', { name: 'Add Snippet' }).click();
		await main.getByLabel('Trigger Phrase').fill('temporary');
		await main.getByLabel('Output Text').fill('gone soon');
		await main.getByRole('button', { name: 'Add', exact: true }).click();
		await main.waitForFunction(() => document.querySelectorAll('ul.rows > li').length === 3);
		await main.getByRole('listitem').filter({ hasText: 'temporary' }).getByRole('button', { name: 'Delete snippet' }).click();
		await main.waitForFunction(() => document.querySelectorAll('ul.rows > li').length === 2);
		const stored = (await invoke(main, 'get_snippets')).map((s) => [s.trigger, s.output, s.description]);
		assert.deepEqual(stored, [
			['my email', 'jane@example.com', 'Work address'],
			['sign off', 'Best regards,\nJane', '']
		]);
	});
}

async function customCommands(main) {
	await step('commands: add, refuse a language name, toggle, edit, delete', async () => {
		await section(main, 'Commands');
		await main.getByText('No custom commands yet').waitFor();
		await main.getByRole('button', { name: 'Add Command' }).click();
		await main.getByLabel('Trigger Phrase').fill('to spanish');
		await main.getByLabel('Action').selectOption('translate');
		await main.getByLabel('Target Language').fill('Spanish');
		await main.getByRole('button', { name: 'Add', exact: true }).click();
		// The back end's own reason, where the user can read it.
		const refusal = main.getByRole('alert');
		await refusal.waitFor();
		assert.match(await refusal.innerText(), /^Invalid target language 'Spanish'\. Use ISO 639-1 codes/);
		await picture(main, 'commands-refused');
		await main.getByLabel('Target Language').fill('es');
		await main.getByRole('button', { name: 'Add', exact: true }).click();
		await main.getByText('"to spanish"').waitFor();

		await main.getByRole('button', { name: 'Add Command' }).click();
		await main.getByLabel('Trigger Phrase').fill('make it shorter');
		await main.getByLabel('Action').selectOption('makeshorter');
		await main.getByRole('button', { name: 'Add', exact: true }).click();
		await main.getByText('"make it shorter"').waitFor();

		const row = main.getByRole('listitem').filter({ hasText: 'to spanish' });
		await row.getByRole('switch').click();
		await main.waitForFunction(() =>
			[...document.querySelectorAll('ul.rows > li')].some((li) => li.textContent.includes('to spanish') && li.classList.contains('dim'))
		);
		await row.getByRole('button', { name: 'Edit command' }).click();
		await main.getByLabel('Description (optional)').fill('Into Spanish');
		await main.getByRole('button', { name: 'Update', exact: true }).click();
		await main.getByText('Into Spanish').waitFor();
		await picture(main, 'commands');

		await main.getByRole('listitem').filter({ hasText: 'make it shorter' }).getByRole('button', { name: 'Delete command' }).click();
		await main.waitForFunction(() => document.querySelectorAll('ul.rows > li').length === 1);
		const stored = (await invoke(main, 'get_custom_commands')).map((c) => [c.trigger_phrase, c.action_type, c.target_language, c.description, c.enabled]);
		assert.deepEqual(stored, [['to spanish', 'translate', 'es', 'Into Spanish', false]]);
	});
}

async function privacyMode(main) {
	await step('privacy mode switched on the preferences page is followed by the other pages', async () => {
		await section(main, 'Preferences');
		const privacy = main.getByRole('switch', { name: 'Privacy Mode' });
		await privacy.click();
		await main.getByText('ACTIVE', { exact: true }).waitFor();
		await main.getByText('History saving skipped').waitFor();
		assert.equal(await invoke(main, 'get_privacy_mode'), true);
		await picture(main, 'privacy-on');
		await section(main, 'Commands');
		await main.locator('button:disabled', { hasText: 'Add Command' }).waitFor();
		await main.getByText('Privacy Mode', { exact: true }).waitFor();
		await section(main, 'Preferences');
		await main.getByRole('switch', { name: 'Privacy Mode' }).click();
		await main.getByText('ACTIVE', { exact: true }).waitFor({ state: 'detached' });
		assert.equal(await invoke(main, 'get_privacy_mode'), false);
	});
}

async function exportBackup(main) {
	await step('export', async () => {
		await section(main, 'Preferences');
		const download = main.waitForEvent('download');
		await main.getByRole('button', { name: 'Export', exact: true }).click();
		const saved = await download;
		const today = new Date().toISOString().slice(0, 10);
		assert.equal(saved.suggestedFilename(), `zonvo-backup-${today}.json`);
		const path = join(folder, saved.suggestedFilename());
		await saved.saveAs(path);
		await main.getByText(/^Last exported: /).waitFor();
		await picture(main, 'exported');
		say({ kind: 'saved', path });
	});
}

async function importBackup(main) {
	await step('import into a fresh profile', async () => {
		await section(main, 'Preferences');
		const chooser = main.waitForEvent('filechooser');
		await main.getByRole('button', { name: 'Import', exact: true }).click();
		await (await chooser).setFiles(file);
		await main.getByText('Imported 2 dictionary entries, 2 snippets, and settings').waitFor();
		await picture(main, 'imported');
		await section(main, 'Dictionary');
		await main.waitForFunction(() => document.querySelectorAll('ul.rows > li').length === 2);
		await section(main, 'Preferences');
		// The same file again: every entry is there already.
		const again = main.waitForEvent('filechooser');
		await main.getByRole('button', { name: 'Import', exact: true }).click();
		await (await again).setFiles(file);
		await main.getByText('Imported 0 dictionary entries, 0 snippets, and settings').waitFor();
	});
}

async function history(main) {
	await step('a dictation appears in the history', async () => {
		await main.getByText('No transcriptions yet').waitFor();
		say({ kind: 'ready' });
		await main.locator('li.entry').first().waitFor({ timeout: 60000 });
		const preview = await main.locator('li.entry .preview').first().innerText();
		assert.equal(preview, 'The meeting moves to Thursday afternoon.');
		assert.match(await main.locator('li.entry .summary').first().innerText(), /Just now/);
		await picture(main, 'history');
	});

	await step('copy, expand and delete the entry', async () => {
		await main.getByRole('button', { name: 'Copy to clipboard' }).click();
		await main.getByRole('button', { name: 'Copied!' }).waitFor();
		assert.equal(await main.evaluate(() => navigator.clipboard.readText()), 'The meeting moves to Thursday afternoon.');
		await main.getByRole('button', { name: 'Expand details' }).click();
		await main.getByText('Raw', { exact: true }).waitFor();
		await picture(main, 'history-expanded');
		await main.getByRole('button', { name: 'Delete', exact: true }).click();
		await main.getByText('No transcriptions yet').waitFor();
		assert.deepEqual(await invoke(main, 'get_history_entries'), []);
	});

	await step('clear the whole history', async () => {
		for (const text of ['first words', 'second words'])
			await invoke(main, 'add_history_entry', {
				entry: { id: null, raw_text: text, processed_text: text, context: 'Chat', duration_ms: 1500, created_at: null }
			});
		await section(main, 'Dictionary');
		await section(main, 'History');
		await main.waitForFunction(() => document.querySelectorAll('li.entry').length === 2);
		await main.getByRole('button', { name: 'Clear All' }).click();
		await main.getByText('Clear all history?').waitFor();
		await picture(main, 'history-clear');
		await main.getByRole('button', { name: 'Yes, Clear' }).click();
		await main.getByText('No transcriptions yet').waitFor();
		assert.deepEqual(await invoke(main, 'get_history_entries'), []);
	});
}

async function measure(main) {
	await step('measure the preferences page', async () => {
		await section(main, 'Preferences');
		await main.getByRole('button', { name: 'Export', exact: true }).waitFor();
		const boxes = {};
		for (const name of ['Export', 'Import']) boxes[name] = await main.getByRole('button', { name, exact: true }).boundingBox();
		say({ kind: 'boxes', boxes });
	});
}

try {
	const viewport = { width: 920, height: 720 };
	if (minibarToken && (scenario === 'history' || scenario === 'import')) {
		// The minibar owns the hotkey and the dictation; it follows imported settings.
		await openWindow('minibar', minibarToken, '/minibar', { width: 220, height: 90 });
	}
	const main = await openWindow('main', mainToken, '/', viewport);
	await main.locator('nav').waitFor();
	if (scenario === 'pages') {
		await dictionaryAndSnippets(main);
		await customCommands(main);
		await privacyMode(main);
		await exportBackup(main);
	} else if (scenario === 'history') {
		await history(main);
	} else if (scenario === 'import') {
		await importBackup(main);
	} else if (scenario === 'measure') {
		await measure(main);
	} else {
		throw new Error(`unknown scenario ${scenario}`);
	}
	say({ kind: 'done' });
	await browser.close();
	process.exit(0);
} catch (error) {
	say({ kind: 'failed', step: current, message: String(error?.stack ?? error) });
	await browser.close().catch(() => {});
	process.exit(1);
}
