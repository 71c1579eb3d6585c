// One observer of a conversion that tells several: the report and the list
// of resources each watch a book for themselves.
#pragma once

#include <vector>

#include "common/conversion_observer.hpp"

namespace bookconv::cli {

class ObserverFanOut : public ConversionObserver {
  public:
    // Adds an observer; nullptr is none.
    void add(ConversionObserver* observer) {
        if (observer != nullptr) observers_.push_back(observer);
    }
    // The one observer to give a conversion: none, the only one, or all.
    ConversionObserver* as_one() {
        if (observers_.size() <= 1) return observers_.empty() ? nullptr : observers_.front();
        return this;
    }

    void at_line(std::size_t line) override {
        for (ConversionObserver* o : observers_) o->at_line(line);
    }
    void changed(std::string_view tag, std::string_view attribute, std::string_view from,
                 std::string_view to) override {
        for (ConversionObserver* o : observers_) o->changed(tag, attribute, from, to);
    }
    void resource(std::string_view tag, std::string_view folder, std::string_view source) override {
        for (ConversionObserver* o : observers_) o->resource(tag, folder, source);
    }
    void dropped_tag(std::string_view name) override {
        for (ConversionObserver* o : observers_) o->dropped_tag(name);
    }
    void dropped_hidden_block(std::size_t bytes) override {
        for (ConversionObserver* o : observers_) o->dropped_hidden_block(bytes);
    }
    void left_open(OpenMarkup what, std::string_view name) override {
        for (ConversionObserver* o : observers_) o->left_open(what, name);
    }

  private:
    std::vector<ConversionObserver*> observers_;
};

}  // namespace bookconv::cli
