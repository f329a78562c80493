#pragma once
// A set of metric families and their text exposition (the Prometheus text format 0.0.4).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/metrics/family.h"
#include "platform/metrics/metric.h"

namespace platform::metrics {

using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

// Writes families and samples in the text format. Names get the registry's namespace and "_"
// in front; label values and help texts are escaped as the format asks.
class Exposition {
 public:
  explicit Exposition(std::string_view ns) : ns_(ns) {}
  // "# HELP" and "# TYPE" lines; type is "counter", "gauge", "histogram" or "untyped".
  void Family(std::string_view name, std::string_view help, std::string_view type);
  void Sample(std::string_view name, const Labels& labels, double value);
  void Sample(std::string_view name, const Labels& labels, uint64_t value);
  // The _bucket, _sum and _count samples; sum and bounds are multiplied by scale.
  void Histogram(std::string_view name, const Labels& labels, const metrics::Histogram& h, double scale);
  // Text another Exposition wrote, whole families.
  void Append(std::string_view text) { out_ += text; }
  std::string Take() { return std::move(out_); }

 private:
  void Name(std::string_view name);
  void WriteLabels(const Labels& labels, std::string_view le = {});
  std::string ns_;
  std::string out_;
};

// Registration is rare and takes mu_; counting never touches the registry. Families live as long
// as the registry: a second registration under the same name returns the first family.
class Registry {
 public:
  // scale turns the counted unit into the exposed one (1e-9 for nanoseconds counted as seconds).
  Family<Counter>& AddCounter(const std::string& name, std::string help, std::vector<std::string> labels = {},
                              double scale = 1);
  Family<Gauge>& AddGauge(const std::string& name, std::string help, std::vector<std::string> labels = {});
  Family<metrics::Histogram>& AddHistogram(const std::string& name, std::string help, std::vector<std::string> labels,
                                           std::vector<uint64_t> bounds, double scale);

  // Values read at scrape time (pool sizes, process figures). A collector writes whole families
  // through the Exposition; a later one under the same key replaces it. kStandard: its names are
  // the ones every exporter uses (process_cpu_seconds_total, ...) and go without the namespace.
  using Collector = std::function<void(Exposition&)>;
  enum class Names { kNamespaced, kStandard };
  void SetCollector(const std::string& key, Collector collector, Names names = Names::kNamespaced);
  void RemoveCollector(const std::string& key);

  // The text exposition of every family, then every collector.
  std::string Expose(std::string_view ns) const;

 private:
  struct Entry {
    std::string name, help, type;
    double scale = 1;
    std::unique_ptr<Family<Counter>> counter;
    std::unique_ptr<Family<Gauge>> gauge;
    std::unique_ptr<Family<metrics::Histogram>> histogram;
  };
  Entry* Find(const std::string& name);

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Entry>> entries_;
  struct Collecting {
    Collector collect;
    Names names = Names::kNamespaced;
  };
  std::map<std::string, Collecting> collectors_;
};

// The process's registry, where the layers that count register their families.
Registry& Default();

}  // namespace platform::metrics
