/** What the back end reports (get_data_notice) when the database cannot be used as it is. */
export interface DataNoticeRecord {
	kind: 'key_missing' | 'keyring_locked' | 'key_unavailable' | 'database_set_aside';
	reason: string;
	database: string;
	kept_as: string | null;
}
