import { PlaceholderPage } from '../kit/PlaceholderPage';

/** The account page; a separate script, fetched the first time it is shown. */
export default function Account() {
  return <PlaceholderPage name="Account" />;
}
