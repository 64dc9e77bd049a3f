// A factory in front of another one: every query and every instance goes to the inner factory;
// a test derives from it to watch or adjust what instantiate builds.
// Header only: the test already links the component framework.
#pragma once

#include <cstdint>
#include <string>

#include "mfw/factory.h"

namespace vp_testing {

class ForwardingFactory : public mfw::ComponentFactory {
public:
    explicit ForwardingFactory(mfw::ComponentFactory* inner) : inner_(inner) {}
    void release() override {
        inner_->release();
        delete this;
    }
    uint32_t getSubcomponentCount() override { return inner_->getSubcomponentCount(); }
    const mfw::SubcomponentInfo* getSubcomponentInfo(uint32_t i) override { return inner_->getSubcomponentInfo(i); }
    const mfw::SubcomponentInfo* findSubcomponentInfo(const std::string& n) override {
        return inner_->findSubcomponentInfo(n);
    }
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* c, const mfw::Params& p) override {
        return inner_->instantiate(name, c, p);
    }

private:
    mfw::ComponentFactory* inner_;
};

} // namespace vp_testing
