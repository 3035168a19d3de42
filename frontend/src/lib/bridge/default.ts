import { createBridge, type Bridge } from './core';
import { hasWebkitDoor, openLoopbackDoor, openWebkitDoor } from './door';

let instance: Bridge | null = null;

/** The page's one bridge; the door is chosen when it is first used. */
export function defaultBridge(): Bridge {
	instance ??= createBridge(hasWebkitDoor() ? openWebkitDoor : openLoopbackDoor);
	return instance;
}
