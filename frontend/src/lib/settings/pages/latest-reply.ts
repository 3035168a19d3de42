// A list that is loaded again on every keystroke of a search, or after every change, shows the
// answer to the most recent request only: replies may arrive in any order, and an older request's
// reply that arrives last must not replace the newer one.

export interface LatestLoader {
	/** Issues a request; its reply is shown only when no later request was issued meanwhile. */
	load(): Promise<void>;
	/** Drops every reply still on its way (the page is gone). */
	stop(): void;
}

/** A failed load leaves the list as it was; `fail` hears of it when it was the latest request. */
export function latestReplyLoader<T>(
	request: () => Promise<T>,
	show: (value: T) => void,
	fail?: (error: unknown) => void
): LatestLoader {
	let latest = 0;
	let stopped = false;
	return {
		async load() {
			const mine = ++latest;
			let value: T;
			try {
				value = await request();
			} catch (error) {
				if (mine === latest && !stopped) fail?.(error);
				return;
			}
			if (mine === latest && !stopped) show(value);
		},
		stop() {
			stopped = true;
		}
	};
}
