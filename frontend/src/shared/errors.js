// Error sentences come from the program with an optional marker in front
// that tells the page how to react; the owner never sees the words-failure
// marker itself.
const SEED_MARKER = /^\[SEED_(UNAVAILABLE|LOCKED|NOT_MNEMONIC|OTHER)\] /;

export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err ?? '');
}

export function seedCase(err) {
  const match = SEED_MARKER.exec(errorText(err));
  return match ? match[1] : null;
}

export function shownError(err) {
  return errorText(err).replace(SEED_MARKER, '');
}
