/** A stand-in for a page that later work builds: its name, and nothing more. */
export function PlaceholderPage({ name }: { name: string }) {
  return (
    <section className="placeholder-page" data-page={name}>
      <h1>{name}</h1>
    </section>
  );
}
