// Whether the desktop shows Zonvo's tray icon, whose menu is the usual way to quit. Without one
// (a panel without a tray, GNOME without an indicator extension) the main window offers what the
// menu would.
import type { Bridge } from '$lib/bridge';
import { attempt, isRecord, type ListenerSet } from './context';

/**
 * Calls `apply` with whether a tray shows the icon, as the back end answers and then each time a
 * tray comes or goes, while the listeners live. An answer that cannot be had leaves `apply`
 * uncalled: the caller keeps what it shows on a desktop with a tray.
 */
export async function followTray(
	bridge: Bridge,
	listeners: ListenerSet,
	apply: (available: boolean) => void
): Promise<void> {
	// Listening first: a tray that comes while the answer is on its way is not missed.
	await listeners.add('tray-availability-changed', (payload) => {
		if (isRecord(payload) && typeof payload.available === 'boolean') apply(payload.available);
	});
	if (listeners.closed) return;
	const read = await attempt<unknown>(bridge, 'is_tray_available');
	if (!listeners.closed && read.ok && typeof read.value === 'boolean') apply(read.value);
}
