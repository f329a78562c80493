/*
 * Keeps the registered families and collectors, and renders them as exposition text. Expose walks
 * the families in order of registration, turns each child into samples through an Exposition, then
 * runs the collectors in key order. The registry's mutex is held throughout, and ForEach takes a
 * family's own mutex inside it, so code running under a family's mutex must not call back into the
 * registry.
 */
#include "platform/metrics/registry.h"

#include <charconv>
#include <cmath>

namespace platform::metrics {
namespace {

void AppendNumber(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else {
    // to_chars writes the shortest text that reads back as the same double, at most 24 characters,
    // and ignores the locale, so the decimal point is always a dot.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, ec == std::errc() ? end : buf);
  }
}

void AppendNumber(std::string& out, uint64_t v) {
  // The largest uint64_t has 20 digits, so the conversion cannot run out of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Label values escape backslash, double quote and line end; help texts backslash and line end.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

// With namespace "app", "requests_total" becomes "app_requests_total"; an empty namespace leaves
// the name bare, without a leading "_".
void Exposition::Name(std::string_view name) {
  if (!ns_.empty()) {
    out_ += ns_;
    out_ += '_';
  }
  out_ += name;
}

void Exposition::Family(std::string_view name, std::string_view help, std::string_view type) {
  out_ += "# HELP ";
  Name(name);
  out_ += ' ';
  AppendEscaped(out_, help, false);
  out_ += "\n# TYPE ";
  Name(name);
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

// An empty le means the sample is not a histogram bucket. With neither labels nor le the braces
// are left out altogether. le comes last, as in {method="GET",le="0.5"}, and needs no escaping
// because Histogram passes a number or "+Inf".
void Exposition::WriteLabels(const Labels& labels, std::string_view le) {
  if (labels.empty() && le.empty()) return;
  out_ += '{';
  bool first = true;
  for (const auto& [k, v] : labels) {
    if (!first) out_ += ',';
    first = false;
    out_ += k;
    out_ += "=\"";
    AppendEscaped(out_, v, true);
    out_ += '"';
  }
  if (!le.empty()) {
    if (!first) out_ += ',';
    out_ += "le=\"";
    out_ += le;
    out_ += '"';
  }
  out_ += '}';
}

void Exposition::Sample(std::string_view name, const Labels& labels, double value) {
  Name(name);
  WriteLabels(labels);
  out_ += ' ';
  AppendNumber(out_, value);
  out_ += '\n';
}

// A separate overload keeps large counts exact: a double cannot hold every integer above 2^53.
void Exposition::Sample(std::string_view name, const Labels& labels, uint64_t value) {
  Name(name);
  WriteLabels(labels);
  out_ += ' ';
  AppendNumber(out_, value);
  out_ += '\n';
}

void Exposition::Histogram(std::string_view name, const Labels& labels, const metrics::Histogram& h, double scale) {
  // One snapshot serves all the lines, so _count equals the +Inf bucket even while other threads
  // go on observing.
  metrics::Histogram::Snapshot s = h.Read();
  std::string le;
  // Runs one step past the bounds for the +Inf bucket. A bound of 2'500'000'000 ns with scale 1e-9
  // is written as 2.5 seconds.
  for (size_t i = 0; i <= h.bounds().size(); ++i) {
    le.clear();
    if (i < h.bounds().size()) {
      AppendNumber(le, static_cast<double>(h.bounds()[i]) * scale);
    } else {
      le = "+Inf";
    }
    Name(name);
    out_ += "_bucket";
    WriteLabels(labels, le);
    out_ += ' ';
    AppendNumber(out_, s.cumulative[i]);
    out_ += '\n';
  }
  std::string suffixed(name);
  suffixed += "_sum";
  Sample(suffixed, labels, static_cast<double>(s.sum) * scale);
  // Cuts "_sum" off again so that the same string can take "_count".
  suffixed.resize(name.size());
  suffixed += "_count";
  Sample(suffixed, labels, s.cumulative.back());
}

// The caller must hold mu_. The pointer outlives the lock, since entries are held by unique_ptr
// and are not removed.
Registry::Entry* Registry::Find(const std::string& name) {
  for (auto& e : entries_) {
    if (e->name == name) return e.get();
  }
  return nullptr;
}

Family<Counter>& Registry::AddCounter(const std::string& name, std::string help, std::vector<std::string> labels,
                                      double scale) {
  std::lock_guard lock(mu_);
  // A repeated registration gets the existing family, and its help, labels and scale are ignored.
  if (Entry* e = Find(name); e && e->counter) return *e->counter;
  auto e = std::make_unique<Entry>();
  e->name = name;
  e->help = std::move(help);
  e->type = "counter";
  e->scale = scale;
  e->counter = std::make_unique<Family<Counter>>(std::move(labels), [] { return std::make_unique<Counter>(); });
  entries_.push_back(std::move(e));
  // The reference stays valid as entries_ grows, because the vector moves pointers and not the
  // families themselves.
  return *entries_.back()->counter;
}

Family<Gauge>& Registry::AddGauge(const std::string& name, std::string help, std::vector<std::string> labels) {
  std::lock_guard lock(mu_);
  if (Entry* e = Find(name); e && e->gauge) return *e->gauge;
  auto e = std::make_unique<Entry>();
  e->name = name;
  e->help = std::move(help);
  e->type = "gauge";
  e->gauge = std::make_unique<Family<Gauge>>(std::move(labels), [] { return std::make_unique<Gauge>(); });
  entries_.push_back(std::move(e));
  return *entries_.back()->gauge;
}

Family<metrics::Histogram>& Registry::AddHistogram(const std::string& name, std::string help,
                                                   std::vector<std::string> labels, std::vector<uint64_t> bounds,
                                                   double scale) {
  std::lock_guard lock(mu_);
  if (Entry* e = Find(name); e && e->histogram) return *e->histogram;
  auto e = std::make_unique<Entry>();
  e->name = name;
  e->help = std::move(help);
  e->type = "histogram";
  e->scale = scale;
  // The family keeps this factory and calls it for each new child, so all its children have the
  // same bounds.
  e->histogram = std::make_unique<Family<metrics::Histogram>>(
      std::move(labels), [bounds = std::move(bounds)] { return std::make_unique<metrics::Histogram>(bounds); });
  entries_.push_back(std::move(e));
  return *entries_.back()->histogram;
}

void Registry::SetCollector(const std::string& key, Collector collector, Names names) {
  std::lock_guard lock(mu_);
  collectors_[key] = Collecting{std::move(collector), names};
}

// Waits for a running Expose to finish. Once it returns, the collector is no longer running, and
// objects it refers to may be destroyed. A collector that calls this itself would deadlock.
void Registry::RemoveCollector(const std::string& key) {
  std::lock_guard lock(mu_);
  collectors_.erase(key);
}

std::string Registry::Expose(std::string_view ns) const {
  Exposition out(ns);
  std::lock_guard lock(mu_);
  for (const auto& e : entries_) {
    out.Family(e->name, e->help, e->type);
    auto labels_of = [](const std::vector<std::string>& names, const std::vector<std::string>& values) {
      Labels labels;
      // The pairs are views into the family's names and the child's values, so they must not be
      // kept beyond the ForEach callback. Indexing values by name is sound because a child has
      // exactly one value per label name.
      for (size_t i = 0; i < names.size(); ++i) labels.emplace_back(names[i], values[i]);
      return labels;
    };
    if (e->counter) {
      e->counter->ForEach([&](const std::vector<std::string>& values, const Counter& c) {
        Labels labels = labels_of(e->counter->label_names(), values);
        // An unscaled counter goes out as an integer, without rounding through double.
        if (e->scale == 1) {
          out.Sample(e->name, labels, c.Value());
        } else {
          out.Sample(e->name, labels, static_cast<double>(c.Value()) * e->scale);
        }
      });
    } else if (e->gauge) {
      e->gauge->ForEach([&](const std::vector<std::string>& values, const Gauge& g) {
        out.Sample(e->name, labels_of(e->gauge->label_names(), values), static_cast<double>(g.Value()));
      });
    } else if (e->histogram) {
      e->histogram->ForEach([&](const std::vector<std::string>& values, const metrics::Histogram& h) {
        out.Histogram(e->name, labels_of(e->histogram->label_names(), values), h, e->scale);
      });
    }
  }
  // Collectors are quick reads; they run under the lock so none is removed while it runs.
  for (const auto& [key, c] : collectors_) {
    if (c.names == Names::kNamespaced) {
      c.collect(out);
    } else {
      // An Exposition's namespace is fixed when it is built, so standard names are written to a
      // second one without a namespace and the text is appended.
      Exposition plain("");
      c.collect(plain);
      out.Append(plain.Take());
    }
  }
  return out.Take();
}

Registry& Default() {
  static Registry registry;
  return registry;
}

}  // namespace platform::metrics
