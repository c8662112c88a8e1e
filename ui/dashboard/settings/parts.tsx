import type { ReactNode } from 'react';
import { Header } from '../../kit';
import { SettingsSection as Section } from '../../permissions';

/** One section of the page: a card with its anchor, a header and its body. */
export function SettingsSection({
  id,
  title,
  description,
  children,
}: {
  id: string;
  title: ReactNode;
  description: ReactNode;
  children: ReactNode;
}) {
  return (
    <Section id={id} className="settings-section">
      <Header title={title} description={description} isMainTitle />
      {children}
    </Section>
  );
}

/** A label with its description at the left and the control at the right. */
export function SettingRow({
  label,
  description,
  control,
}: {
  label: ReactNode;
  description: ReactNode;
  control: ReactNode;
}) {
  return (
    <div className="settings-row">
      <div className="settings-row__text">
        <div className="settings-row__label">{label}</div>
        <div className="settings-row__description">{description}</div>
      </div>
      {control}
    </div>
  );
}
