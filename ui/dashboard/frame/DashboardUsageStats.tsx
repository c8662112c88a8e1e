import { ChartColumn } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Card, CardContent, CardDescription, CardHeader, CardTitle, Skeleton } from '../../kit';
import { getAiUsageSummary, type AiUsageSummary } from '../../stores/wiki';
import { formatTokens, formatUsd, sourceLabel } from './format';
import './frame.css';

const MODEL_ROWS = 8;
const RECENT_ROWS = 5;

function Tile({ caption, value, note }: { caption: string; value: string | number; note?: string }) {
  return (
    <div className="dashboard-usage__tile">
      <p className="dashboard-usage__caption">{caption}</p>
      <p className="dashboard-usage__value">{value}</p>
      {note !== undefined && <p className="dashboard-usage__note">{note}</p>}
    </div>
  );
}

function Figures({ summary }: { summary: AiUsageSummary }) {
  return (
    <>
      <div className="dashboard-usage__tiles">
        <Tile caption="Total requests" value={summary.totalRequests} />
        <Tile caption="Input tokens" value={formatTokens(summary.totalInputTokens)} />
        <Tile caption="Output tokens" value={formatTokens(summary.totalOutputTokens)} />
        <Tile
          caption="Est. cost (7 days)"
          value={formatUsd(summary.last7DaysCostUsd)}
          note={`All time: ${formatUsd(summary.totalEstimatedCostUsd)}`}
        />
      </div>
      {summary.byModel.length > 0 && (
        <section>
          <p className="dashboard-usage__caption">By model</p>
          <div className="dashboard-usage__table-scroll">
            <table className="dashboard-usage__table">
              <thead>
                <tr>
                  <th>Model</th>
                  <th>Requests</th>
                  <th>Tokens</th>
                  <th className="dashboard-usage__right">Est. cost</th>
                </tr>
              </thead>
              <tbody>
                {summary.byModel.slice(0, MODEL_ROWS).map((row) => (
                  <tr key={`${row.providerId}\u0000${row.modelId}`}>
                    <td>
                      <span className="dashboard-usage__model">{row.modelId}</span>
                      <span className="dashboard-usage__provider">{row.providerId}</span>
                    </td>
                    <td>{row.requests}</td>
                    <td>{formatTokens(row.inputTokens + row.outputTokens)}</td>
                    <td className="dashboard-usage__right">{formatUsd(row.estimatedCostUsd)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </section>
      )}
      {summary.recent.length > 0 && (
        <section>
          <p className="dashboard-usage__caption">Recent activity</p>
          <ul className="dashboard-usage__recent">
            {summary.recent.slice(0, RECENT_ROWS).map((event) => (
              <li key={event.id} className="dashboard-usage__event">
                <span>
                  {sourceLabel(event.source)} · {event.modelId}
                  {event.hadImage ? ' · screenshot' : ''}
                </span>
                <span className="dashboard-usage__cost">{formatUsd(event.estimatedCostUsd)}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
    </>
  );
}

function Placeholders() {
  return (
    <div className="dashboard-usage__loading" aria-busy="true">
      <div className="dashboard-usage__tiles">
        {[0, 1, 2, 3].map((i) => (
          <Skeleton key={i} className="dashboard-usage__tile-placeholder" />
        ))}
      </div>
      <Skeleton className="dashboard-usage__block-placeholder" />
    </div>
  );
}

/** The locally recorded AI usage: totals, the costliest models and the latest requests. */
export function DashboardUsageStats() {
  const [state, setState] = useState<{ loading: boolean; summary: AiUsageSummary | null }>({
    loading: true,
    summary: null,
  });

  useEffect(() => {
    let live = true;
    void (async () => {
      let summary: AiUsageSummary | null = null;
      try {
        summary = await getAiUsageSummary();
      } catch (error) {
        console.error('Failed to load usage stats:', error);
      }
      if (live) setState({ loading: false, summary });
    })();
    return () => {
      live = false;
    };
  }, []);

  const { loading, summary } = state;
  return (
    <Card className="dashboard-usage">
      <CardHeader>
        <CardTitle className="dashboard-usage__title">
          <ChartColumn aria-hidden="true" />
          AI usage estimates
        </CardTitle>
        <CardDescription>
          Token and cost estimates from your configured models. Figures are approximate — check your provider billing for
          actual charges.
        </CardDescription>
      </CardHeader>
      <CardContent className="dashboard-usage__content">
        {loading ? (
          <Placeholders />
        ) : summary === null || summary.totalRequests === 0 ? (
          <p className="dashboard-usage__empty">
            No AI usage recorded yet. Estimates appear after interview answers, chat, or prompt generation.
          </p>
        ) : (
          <Figures summary={summary} />
        )}
      </CardContent>
    </Card>
  );
}
