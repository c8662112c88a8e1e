/** The product name shown in the interface and inserted into user-facing texts. */
export const APP_NAME = 'Halvore';

/** The product's one-line description. */
export const APP_TAGLINE = 'Live interview cues — prep, wiki, and real-time answers.';
