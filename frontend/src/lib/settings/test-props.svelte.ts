// Properties for mounting a component in tests the way an owner's markup would pass them:
// `bound` acts like `bind:name` (the component's writes reach the owner), `given` like `name={x}`
// (the owner may change the value later, the component's writes stay its own).
export function ownerValue<T>(initial: T) {
	let value = $state(initial);
	return {
		get value() {
			return value;
		},
		set value(next: T) {
			value = next;
		},
		/** A property passed two-way, as `bind:name={value}` would. */
		bound(name: string, props: Record<string, unknown> = {}) {
			Object.defineProperty(props, name, {
				get: () => value,
				set: (next: T) => (value = next),
				enumerable: true
			});
			return props;
		},
		/** A property passed one-way, as `name={value}` would. */
		given(name: string, props: Record<string, unknown> = {}) {
			Object.defineProperty(props, name, { get: () => value, enumerable: true });
			return props;
		}
	};
}
