/** What the back end reports (get_update_notice) after a new version did not start and the one before came back. */
export interface UpdateNoticeRecord {
	/** The version given up on. */
	version: string;
	/** The version that started in its place. */
	running: string;
	/** Why, as a sentence. */
	reason: string;
}
