// The type of the generated deck check (deck_check.generated.js).
export declare const validate: (value: unknown) => boolean;
export default validate;
