/** The product name shown in the interface and inserted into user-facing texts. */
export const APP_NAME = 'Halvore';
