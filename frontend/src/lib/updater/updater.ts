// The page side of the shell's updater service ("plugin:updater|..."): a check answers the update
// the feed offers, held by the shell for this window, or null.
import { Channel, Resource, type Bridge } from '$lib/bridge';
import { defaultBridge } from '$lib/bridge/default';

export type DownloadEvent =
	| { event: 'Started'; data: { contentLength: number | null } }
	| { event: 'Progress'; data: { chunkLength: number } }
	| { event: 'Finished' };

interface UpdateRecord {
	rid: number;
	currentVersion: string;
	version: string;
	date: string | null;
	body: string;
	rawJson: Record<string, unknown>;
}

export class Update extends Resource {
	readonly currentVersion: string;
	readonly version: string;
	readonly date: string | null;
	readonly body: string;
	readonly rawJson: Record<string, unknown>;
	#bridge: Bridge;

	constructor(record: UpdateRecord, bridge: Bridge) {
		super(record.rid, bridge);
		this.#bridge = bridge;
		this.currentVersion = record.currentVersion;
		this.version = record.version;
		this.date = record.date;
		this.body = record.body;
		this.rawJson = record.rawJson;
	}

	/** Downloads and verifies the package; resolves to the handle of the verified package. */
	async download(onEvent?: (event: DownloadEvent) => void): Promise<Resource> {
		const channel = new Channel<DownloadEvent>(onEvent, this.#bridge);
		const rid = await this.#bridge.invoke<number>('plugin:updater|download', { onEvent: channel, rid: this.rid });
		return new Resource(rid, this.#bridge);
	}

	/** Installs a package that `download` verified; the program then ends and the new version starts. */
	async install(bytes: Resource): Promise<void> {
		await this.#bridge.invoke('plugin:updater|install', { updateRid: this.rid, bytesRid: bytes.rid });
	}

	async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
		const channel = new Channel<DownloadEvent>(onEvent, this.#bridge);
		await this.#bridge.invoke('plugin:updater|download_and_install', { onEvent: channel, rid: this.rid });
	}
}

/** Asks the release feed; null when it offers nothing newer than the running version. */
export async function check(bridge: Bridge = defaultBridge()): Promise<Update | null> {
	const record = await bridge.invoke<UpdateRecord | null>('plugin:updater|check', {});
	return record ? new Update(record, bridge) : null;
}

// What the updater answers when this build was made without an update feed or its signing key.
const NOT_BUILT_IN = /^No update (feed|signing key) is configured in this build/;

/** Whether a check's refusal means that this build cannot update itself at all. */
export function updatesNotBuiltIn(error: unknown): boolean {
	const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
	return NOT_BUILT_IN.test(text.trim());
}
