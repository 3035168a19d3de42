// The transcription page's state and what its parts do with it: one instance per showing of the
// page, read from the back end when the page appears.
import {
	act,
	announce,
	attempt,
	followPrivacy,
	isRecord,
	listenerSet,
	type ListenerSet,
	type SettingsContext
} from '../../context';
import { failureText } from '../../failures';
import { engineInUse, type LocalModelStatus, type TranscriptionMode } from './facts';

export class TranscriptionState {
	mode = $state<string>('CloudGroq');
	modelChoice = $state('speed');
	status = $state<LocalModelStatus | null>(null);
	groqStored = $state(false);
	deepgramStored = $state(false);
	// Whether Groq can be used at all without an own key: false in a build without the service's
	// own endpoint. Unknown until read.
	groqReady = $state<boolean | null>(null);
	groqText = $state('');
	deepgramText = $state('');
	// A key the back end refused (or could not remove), shown under its field.
	groqError = $state<string | null>(null);
	deepgramError = $state<string | null>(null);
	downloading = $state(false);
	percent = $state(0);
	verifying = $state(false);
	downloadError = $state<string | null>(null);
	privacy = $state(false);
	advancedOpen = $state(false);
	// The appearing reads are done: until then the page shows nothing it may have to take back.
	ready = $state(false);

	// Privacy mode makes the back end transcribe locally whatever is stored; the page shows that
	// and leaves the stored choice alone, so it comes back when privacy mode ends.
	readonly inEffect = $derived(this.privacy ? 'Local' : this.mode);
	readonly cloudUnavailable = $derived(this.groqReady === false && !this.groqStored);
	// Read while no own key was held, "not ready" means this build has no service endpoint; a key
	// saved since makes Groq usable, not the service.
	readonly serviceMissing = $derived(this.groqReady === false);
	readonly cloudInUse = $derived(this.inEffect === 'CloudGroq' && !this.groqStored && !this.cloudUnavailable);
	readonly engine = $derived(
		engineInUse({
			mode: this.mode,
			privacy: this.privacy,
			groqStored: this.groqStored,
			deepgramStored: this.deepgramStored,
			groqReady: this.groqReady,
			modelDownloaded: this.status?.downloaded === true,
			modelChoice: this.modelChoice
		})
	);

	#context: SettingsContext;
	#listeners: ListenerSet;

	constructor(context: SettingsContext) {
		this.#context = context;
		this.#listeners = listenerSet(context.bridge);
	}

	get #bridge() {
		return this.#context.bridge;
	}

	async refreshStatus() {
		const read = await attempt<LocalModelStatus>(this.#bridge, 'get_local_model_status');
		if (read.ok && isRecord(read.value)) this.status = read.value;
	}

	/** Reads what the page shows, one command after another, then listens. */
	async appear() {
		const bridge = this.#bridge;
		await this.#context.loaded;
		const privacyRead = await attempt<boolean>(bridge, 'get_privacy_mode');
		if (privacyRead.ok) this.privacy = privacyRead.value === true;
		const modeRead = await attempt<string>(bridge, 'get_transcription_mode');
		if (modeRead.ok && typeof modeRead.value === 'string') this.mode = modeRead.value;
		const choice = await attempt<string>(bridge, 'get_local_model_mode');
		if (choice.ok && typeof choice.value === 'string') this.modelChoice = choice.value;
		const own = await attempt<boolean>(bridge, 'has_own_groq_api_key');
		if (own.ok) this.groqStored = own.value === true;
		const groqReady = await attempt<boolean>(bridge, 'has_api_key');
		if (groqReady.ok && typeof groqReady.value === 'boolean') this.groqReady = groqReady.value;
		const deepgram = await attempt<boolean>(bridge, 'has_deepgram_api_key');
		if (deepgram.ok) this.deepgramStored = deepgram.value === true;
		await this.refreshStatus();
		// When what is in use cannot transcribe, the ways to mend it (keys, the model) are all in
		// the advanced part: it is open from the first picture on.
		this.advancedOpen = this.engine.problem !== null;
		this.ready = true;
		if (this.#listeners.closed) return;
		await followPrivacy(this.#listeners, (on) => (this.privacy = on));
		await this.#listeners.add('model-download-progress', (payload) => {
			if (isRecord(payload) && typeof payload.percent === 'number') this.percent = payload.percent;
		});
		await this.#listeners.add('model-download-verifying', () => {
			if (this.downloading) this.verifying = true;
		});
		await this.#listeners.add('model-download-complete', () => {
			this.downloading = false;
			this.verifying = false;
			this.percent = 0;
			void this.refreshStatus();
		});
	}

	leave() {
		this.#listeners.close();
	}

	async selectMode(next: TranscriptionMode) {
		if (!(await act(this.#context, 'Could not switch the transcription engine', 'set_transcription_mode', { mode: next })).ok)
			return;
		this.mode = next;
		await announce(this.#bridge, { transcriptionMode: next });
	}

	async saveGroqKey(key: string) {
		this.groqError = null;
		const saved = await attempt(this.#bridge, 'set_api_key', { key });
		if (!saved.ok) {
			this.groqError = failureText(saved.error);
			return;
		}
		this.groqStored = true;
		this.groqText = '';
		await this.selectMode('CloudGroq');
	}

	async saveDeepgramKey(key: string) {
		this.deepgramError = null;
		const saved = await attempt(this.#bridge, 'set_deepgram_api_key', { key });
		if (!saved.ok) {
			this.deepgramError = failureText(saved.error);
			return;
		}
		this.deepgramStored = true;
		this.deepgramText = '';
		await this.selectMode('CloudDeepgram');
	}

	// An empty key is the back end's removal; the stored mode stays, and the line at the top
	// then says what transcribes instead.
	async removeGroqKey() {
		this.groqError = null;
		const removed = await attempt(this.#bridge, 'set_api_key', { key: '' });
		if (removed.ok) this.groqStored = false;
		else this.groqError = failureText(removed.error);
	}

	async removeDeepgramKey() {
		this.deepgramError = null;
		const removed = await attempt(this.#bridge, 'set_deepgram_api_key', { key: '' });
		if (removed.ok) this.deepgramStored = false;
		else this.deepgramError = failureText(removed.error);
	}

	/** False when the choice was refused, so the control shows the stored choice again. */
	async chooseModel(value: string): Promise<boolean> {
		if (!(await act(this.#context, 'Could not change the voice model', 'set_local_model_mode', { mode: value })).ok)
			return false;
		this.modelChoice = value;
		this.downloadError = null;
		await this.refreshStatus();
		return true;
	}

	async download() {
		if (this.downloading) return;
		this.downloading = true;
		this.verifying = false;
		this.percent = 0;
		this.downloadError = null;
		const done = await attempt(this.#bridge, 'download_local_model');
		if (done.ok) await this.refreshStatus();
		else this.downloadError = failureText(done.error);
		this.downloading = false;
		this.verifying = false;
	}

	async deleteModel() {
		await act(this.#context, 'Could not delete the voice model', 'delete_local_model');
		await this.refreshStatus();
	}

	openConsole(url: string) {
		void act(this.#context, 'Could not open the link', 'open_external_url', { url });
	}
}
