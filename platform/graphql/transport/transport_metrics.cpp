/*
 * Turns operations and websocket connection changes into metrics, holding each family or series in
 * a namespace-level reference so that counting needs no lookup by metric name.
 */
#include "platform/graphql/transport/transport_metrics.h"

#include "platform/metrics/registry.h"

namespace platform::graphql::transport {

namespace {
// Registered at start, so the families show in the exposition before their first count.
metrics::Family<metrics::Counter>& operations = metrics::Default().AddCounter(
    "graphql_operations_total", "GraphQL operations by root field and outcome (data, field_errors, request_error).",
    {"operation", "outcome"});
metrics::Gauge& websocket_open =
    metrics::Default().AddGauge("websocket_connections", "Websocket connections open now.").With({});
metrics::Counter& websocket_opened =
    metrics::Default().AddCounter("websocket_connections_total", "Websocket connections accepted.").With({});
metrics::Counter& websocket_operations =
    metrics::Default()
        .AddCounter("websocket_operations_total", "Operations started over websocket connections.")
        .With({});
}  // namespace

// Labels by the first root selection only: `{ user posts }` counts as "user", and `{ a: user }`
// too, since the name is read rather than the alias. A null operation, a leading fragment or an
// introspection field such as `__schema` gives "other".
std::string_view OperationLabel(const ast::OperationDefinition* operation) {
  if (operation == nullptr || operation->selection_set == nullptr || operation->selection_set->selections.empty()) {
    return "other";
  }
  const ast::Selection* first = operation->selection_set->selections.front();
  if (first->kind != ast::Kind::Field) return "other";
  std::string_view name = ast::As<ast::Field>(first)->name.value;
  if (name.empty() || name.starts_with("__")) return "other";
  return name;
}

void CountOperation(const ast::OperationDefinition* operation, Outcome outcome) {
  // Indexed by the numeric value of Outcome, so the order here must match the enumerators and a
  // new one needs its own entry.
  static constexpr std::string_view kOutcomes[] = {"data", "field_errors", "request_error"};
  operations.With({OperationLabel(operation), kOutcomes[static_cast<int>(outcome)]}).Add();
}

void CountWebsocketConnection(int delta) {
  websocket_open.Add(delta);
  // The gauge follows delta both ways, but the total only grows: without this check, -1 would be
  // cast to 2^64-1.
  if (delta > 0) websocket_opened.Add(static_cast<uint64_t>(delta));
}

void CountWebsocketOperation() { websocket_operations.Add(); }

}  // namespace platform::graphql::transport
