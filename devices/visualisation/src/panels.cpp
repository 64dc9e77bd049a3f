// The visualisation's status panels: the processor tree, the general panel (rate limiter,
// power-on reset, capture hint, time, temperature, control processors) and the selected
// cluster's block, with the statistics that feed them and the rate limiter.
#include "vis/visualisation_component.h"

#include <cstdio>

namespace Quorvel_Top_NMS {

namespace {
constexpr int kTreeX = 6, kTreeY = 3, kTreeW = 250, kTreeH = 600;
} // namespace

void Component__Visualisation_sdl2::initGuiState() {
    leftCtrl_ = grabbed_ = false;
    poresetPressed_ = false;
    startTime_ = lastUpdate_ = lastTick_ = nowMs();
    rateLimit_ = boolParameter("rate_limit-enable");
    hostMs_ = simMs_ = 0;
    slack_ = updateDivider_ = 0;
    perfIndex_ = 0;
    for (unsigned c = 0; c < 16; ++c) showTotals_[c] = c < clusterCount_;
    scpTotals_ = mcpTotals_ = showTotalTime_ = true;
    iconsMade_ = false;
    temperatures_.fill(0);
}

void Component__Visualisation_sdl2::deletePanels() {
    rateCaption_.reset();
    rateButton_.reset();
    poresetCaption_.reset();
    poresetButton_.reset();
    timeCaption_.reset();
    timeValue_.reset();
    captureCaption_.reset();
    captureHint_.reset();
    generalSeparator_.reset();
    temperatureCaption_.reset();
    temperatureValue_.reset();
    treeView_.reset();
    treeSeparator_.reset();
    clusterLabels_.fill(nullptr);
    for (auto& row : coreLabels_) row.fill(nullptr);
    statusHSeparator_.reset();
    statusVSeparator_.reset();
    for (auto* b : {&scp_, &mcp_}) {
        b->rendered = false;
        b->title.reset();
        b->caption.reset();
        b->total.reset();
        b->frequencyCaption.reset();
        b->frequencyValue.reset();
        b->single.reset();
        for (auto& p : b->coreLabels) p.reset();
        for (auto& p : b->coreCounters) p.reset();
        for (auto& p : b->coreStates) p.reset();
    }
    for (auto& b : clusters_) {
        b.rendered = false;
        b.title.reset();
        b.caption.reset();
        b.total.reset();
        b.frequencyCaption.reset();
        b.frequencyValue.reset();
        b.single.reset();
        for (auto& p : b.coreLabels) p.reset();
        for (auto& p : b.coreCounters) p.reset();
        for (auto& p : b.coreStates) p.reset();
    }
}

void Component__Visualisation_sdl2::renderPanels() {
    if (mode() == LcdOnly || !treeRegion_) return;
    renderTreeView();
    renderGeneralPanel();
    renderClusterStatus();
}

// ---- tree panel -------------------------------------------------------------------------------

void Component__Visualisation_sdl2::clearTreeView() {
    VisRenderRegion* r = treeRegion_.get();
    // The view's rectangle, cut to the region: from the region's corner it would reach six
    // columns into the panels beside it and erase the cluster-status panel's separator line.
    r->fillRect(r->mapColour(0, 0, 0), kTreeX, kTreeY, std::min(kTreeW, r->width - kTreeX),
                std::min(kTreeH, r->height - kTreeY));
}

void Component__Visualisation_sdl2::renderTreeView() {
    VisRenderRegion* r = treeRegion_.get();
    treeView_.reset();
    treeView_ = std::make_unique<vis::CTreeView>(r, stringParameter("platform_name"), kTreeX, kTreeY, kTreeW, kTreeH);
    const bool hetero = boolParameter("is_heterogeneous_cluster");
    for (unsigned c = 0; c < clusterCount_; ++c) {
        const std::string text = hetero ? clusterNames_[c] : "Cluster" + std::to_string(c) + ": " + clusterNames_[c];
        clusterLabels_[c] = treeView_->createChildLabel(treeView_->rootLabel(), text);
    }
    for (unsigned c = 0; c < clusterCount_; ++c) {
        for (unsigned k = 0; k < cores_[c]; ++k) {
            const unsigned n = hetero && c > 0 ? k + c * cores_[c - 1] : k;
            coreLabels_[c][k] = treeView_->createChildLabel(clusterLabels_[c], "Core" + std::to_string(n));
        }
    }
    clearTreeView();
    treeView_->render();
    treeSeparator_ = std::make_unique<vis::Cseparateline>(r, kTreeW - 2, 0, 2, kTreeH);
    treeSeparator_->render();
}

void Component__Visualisation_sdl2::onTreePress(int x, int y) {
    if (!treeView_) return;
    treeView_->dragging = true;
    treeDragY_ = y;
    if (treeView_->pressScrollButton(x, y)) {
        clearTreeView();
        treeView_->render();
        treeSeparator_->render();
    }
}

void Component__Visualisation_sdl2::onTreeRelease(int x, int y) {
    if (!treeView_) return;
    auto endDrag = [this] {
        treeView_->dragging = false;
        treeView_->releaseScrollButtons();
    };
    if (!treeView_->dragging || treeView_->isOnUpButton(x, y) || treeView_->isOnDownButton(x, y) || y != treeDragY_) {
        endDrag();
        return;
    }
    if (!(y >= treeView_->y && y < treeView_->y + treeView_->visibleRows() * vis::kLabelHeight)) {
        endDrag();
        return;
    }
    bool isSelection = false;
    vis::Clabel* hit = treeView_->clickAt(x, y, isSelection);
    clearTreeView();
    treeView_->render();
    treeSeparator_->render();
    endDrag();
    if (!hit || !isSelection) return;
    if (hit == treeView_->rootLabel()) {
        selected_ = -1;
        clearClusterStatus();
        return;
    }
    for (unsigned c = 0; c < clusterCount_; ++c) {
        if (hit == clusterLabels_[c]) {
            clearClusterStatus();
            selected_ = static_cast<int>(c);
            refreshClusterCaptions(selected_);
            return;
        }
    }
    for (unsigned c = 0; c < clusterCount_; ++c)
        for (unsigned k = 0; k < cores_[c]; ++k)
            if (hit == coreLabels_[c][k]) {
                selected_ = static_cast<int>(c);
                clearClusterStatus();
                return;
            }
}

void Component__Visualisation_sdl2::onTreeMove(int y) {
    if (!treeView_ || !treeView_->dragging) return;
    bool moved = false;
    if (y <= treeDragY_ - vis::kLabelHeight) {
        treeView_->scroll(false);
        treeDragY_ = y;
        moved = true;
    } else if (y >= treeDragY_ + vis::kLabelHeight) {
        treeView_->scroll(true);
        treeDragY_ = y;
        moved = true;
    }
    // A drag step shows its rows at once rather than at the next click.
    if (moved) {
        clearTreeView();
        treeView_->render();
    }
    treeSeparator_->render();
}

// ---- general panel ------------------------------------------------------------------------------

void Component__Visualisation_sdl2::renderGeneralPanel() {
    VisRenderRegion* r = generalRegion_.get();
    const bool reset = boolParameter("display_poreset_button");
    const int m = reset ? 2 : 1, y1 = 15 * m + 3;
    r->fillRect(r->mapColour(0, 0, 0), 0, 0, r->width, r->height);
    rateCaption_ = std::make_unique<vis::Clabel>(r, 14u, 6, 3);
    rateButton_ = std::make_unique<vis::Cbutton>(r, 170, 3, 11, 11, rateLimit_, 0);
    poresetCaption_.reset();
    poresetButton_.reset();
    if (reset) {
        poresetCaption_ = std::make_unique<vis::Clabel>(r, std::string("Power-On Reset"), 6, 18);
        poresetButton_ = std::make_unique<vis::Cbutton>(r, 170, 18, 11, 11, poresetPressed_, 0);
    }
    captureCaption_ = std::make_unique<vis::Clabel>(r, 14u, 6, y1);
    captureHint_ = std::make_unique<vis::Clabel>(r, std::string("  LeftCtrl+LeftAlt"), 6, y1 + 15);
    timeCaption_ = std::make_unique<vis::Clabel>(r, 12u, 6, y1 + 30);
    timeValue_ = std::make_unique<vis::Clabel>(r, 10u, 84, y1 + 30);
    temperatureCaption_ = std::make_unique<vis::Clabel>(r, std::string("System temperature:"), 6, y1 + 45);
    temperatureValue_ = std::make_unique<vis::Clabel>(r, 6u, 126, y1 + 45);
    const uint32_t next = scp_.render(r, static_cast<uint32_t>(m + 6), &icons_);
    // One row apart from the SCP block above it.
    if (intParameter("num_cps") > 1) mcp_.render(r, next + 1, &icons_);
    generalSeparator_ = std::make_unique<vis::Cseparateline>(r, 197, 0, 2, 300);
    generalSeparator_->render();
    refreshCaptions();
    refreshButtons();
    updateGeneralValues(nowMs());
}

void Component__Visualisation_sdl2::refreshCaptions() {
    if (!rateCaption_) return;
    auto block = [](vis::ClusterState& b, bool totals) {
        if (!b.rendered) return;
        b.title->setText(b.name);
        b.caption->setText(totals ? "Total Instr:" : "Instr / sec:");
        b.redrawRows();
    };
    block(scp_, scpTotals_);
    if (intParameter("num_cps") > 1) block(mcp_, mcpTotals_);
    timeCaption_->setText(showTotalTime_ ? "Total Time: " : "Perf Index:");
    rateCaption_->setText(rateLimit_ ? "Rate Limit  ON" : "Rate Limit OFF");
    captureCaption_->setText(grabbed_ ? "Release mouse:" : "Grab mouse:");
    captureCaption_->width = 90;
    captureHint_->width = 114;
}

void Component__Visualisation_sdl2::refreshButtons() {
    if (rateButton_) rateButton_->setState(rateLimit_);
    if (poresetButton_) poresetButton_->setState(poresetPressed_);
}

namespace {
bool inside(const vis::Cui* w, int x, int y) {
    return w && x >= w->x && x <= w->x + static_cast<int>(w->width) && y >= w->y && y <= w->y + static_cast<int>(w->height);
}
} // namespace

void Component__Visualisation_sdl2::onGeneralPanelPress(int x, int y) {
    if (!rateButton_) return;
    if (inside(rateButton_.get(), x, y)) {
        rateLimit_ = !rateLimit_;
        if (rateLimit_) {
            slack_ = 0;
            lastTick_ = nowMs();
        }
        refreshButtons();
        refreshCaptions();
    } else if (poresetButton_ && inside(poresetButton_.get(), x, y)) {
        poresetPressed_ = true;
        refreshButtons();
    } else if (inside(timeCaption_.get(), x, y) || inside(timeValue_.get(), x, y)) {
        showTotalTime_ = !showTotalTime_;
        refreshCaptions();
        updateStatistics(true);
    } else {
        if (scp_.cores && inside(scp_.caption.get(), x, y)) {
            scpTotals_ = !scpTotals_;
            refreshCaptions();
            updateStatistics(true);
        }
        if (mcp_.cores && inside(mcp_.caption.get(), x, y)) {
            mcpTotals_ = !mcpTotals_;
            refreshCaptions();
            updateStatistics(true);
        }
    }
}

void Component__Visualisation_sdl2::onGeneralPanelRelease(int x, int y) {
    if (!poresetButton_ || !inside(poresetButton_.get(), x, y)) return;
    poresetPressed_ = false;
    refreshButtons();
    if (!poreset.setValue.isUnbound()) {
        // Asserted, then released: the line rests released, as reset leaves it.
        poreset.setValue(mfw::Signal::Set);
        poreset.setValue(mfw::Signal::Clear);
    }
}

// ---- cluster-status panel -----------------------------------------------------------------------

void Component__Visualisation_sdl2::clearClusterStatus() {
    VisRenderRegion* r = statusRegion_.get();
    if (!r) return;
    // (6, 6, 200, 400), cut to the region: the whole of it would reach six columns into the LCD
    // area beside the panel, which an unchanged picture does not draw again.
    r->fillRect(r->mapColour(0, 0, 0), 6, 6, std::min(200, r->width - 6), std::min(400, r->height - 6));
    if (statusVSeparator_) statusVSeparator_->render();
}

void Component__Visualisation_sdl2::renderClusterStatus() {
    VisRenderRegion* r = statusRegion_.get();
    if (!iconsMade_) {
        icons_ = vis::createStateIcons(*window_, *r);
        iconsMade_ = true;
    }
    statusHSeparator_ = std::make_unique<vis::Cseparateline>(r, 0, 0, 195, 2);
    statusHSeparator_->render();
    statusVSeparator_ = std::make_unique<vis::Cseparateline>(r, 197, 0, 2, 400);
    statusVSeparator_->render();
    for (unsigned c = 0; c < clusterCount_; ++c)
        if (clusters_[c].cores) clusters_[c].render(r, 2, &icons_);
    clearClusterStatus();
    statusHSeparator_->render();
    statusVSeparator_->render();
}

void Component__Visualisation_sdl2::refreshClusterCaptions(int c) {
    if (!validCluster(c)) return;
    vis::ClusterState& b = clusters_[static_cast<size_t>(c)];
    if (!b.rendered) return;
    b.title->setText(b.name);
    b.caption->setText(showTotals_[static_cast<size_t>(c)] ? "Total Instr:" : "Instr / sec:");
    b.redrawRows();
}

void Component__Visualisation_sdl2::onClusterStatusPress(int x, int y) {
    if (!validCluster(selected_)) return;
    vis::ClusterState& b = clusters_[static_cast<size_t>(selected_)];
    if (!b.cores || !inside(b.caption.get(), x, y)) return;
    showTotals_[static_cast<size_t>(selected_)] = !showTotals_[static_cast<size_t>(selected_)];
    refreshClusterCaptions(selected_);
    updateStatistics(true);
}

void Component__Visualisation_sdl2::onClusterStatusMove(int y) {
    if (!validCluster(selected_)) return;
    vis::ClusterState& b = clusters_[static_cast<size_t>(selected_)];
    bool moved = false;
    // Moving up the window shows later cores, moving down earlier ones.
    if (y < statusLastY_ && b.cores > b.scrollOffset + 7) {
        ++b.scrollOffset;
        moved = true;
    } else if (y > statusLastY_ && b.scrollOffset > 0) {
        --b.scrollOffset;
        moved = true;
    }
    if (moved && b.rendered) {
        // The block is cleared first so rows that left the window do not stay behind.
        clearClusterStatus();
        b.title->render();
        b.caption->render();
        b.total->render();
        b.frequencyCaption->render();
        b.frequencyValue->render();
        b.scroll();
    }
    statusLastY_ = y;
}

// ---- statistics and the limiter -------------------------------------------------------------------

unsigned Component__Visualisation_sdl2::onTimerTick() {
    const uint32_t now = nowMs();
    simMs_ += 100;
    const int elapsed = static_cast<int>(now - lastTick_);
    lastTick_ = now;
    hostMs_ += static_cast<uint32_t>(elapsed);
    if (!rateLimit_) return 5;
    const int s = slack_ + 100 - std::min(elapsed, 1000);
    if (s < -1000) {
        slack_ = -1000;
    } else if (s > 500) {
        slack_ = 500;
        sleepMs_(500);
    } else {
        slack_ = s;
        if (s > 0) sleepMs_(static_cast<uint32_t>(s));
    }
    return 5;
}

void Component__Visualisation_sdl2::updateStatistics(bool force) {
    if (mode() == LcdOnly) return;
    if (!force && ++updateDivider_ <= 3) return;
    updateDivider_ = 0;
    const uint32_t now = nowMs(), interval = now - lastUpdate_;
    if (!force && interval < 500) return;
    bool any = false;
    if (validCluster(selected_)) {
        vis::ClusterState& b = clusters_[static_cast<size_t>(selected_)];
        auto& ticks = cluster_ticks[static_cast<size_t>(selected_)];
        uint64_t sum = 0;
        for (uint32_t i = 0; i < b.cores && i < 16; ++i) {
            InstructionCount_93* port = ticks.made(i);
            if (!port || port->getValue.isUnbound()) continue;
            const uint64_t v = port->getValue();
            b.runStates[i] = port->getRunState();
            sum += v;
            if (b.coreCounters[i]) b.coreCounters[i]->setValue(v);
        }
        b.delta = sum - b.totalCount;
        b.totalCount = sum;
        if (interval) b.rate = b.delta * 1000 / interval;
        b.active = b.delta != 0;
        any = b.active;
    }
    auto control = [&](vis::ClusterState& b, InstructionCount_93& port) {
        if (port.getValue.isUnbound()) return;
        const uint64_t v = port.getValue();
        b.runStates[0] = port.getRunState();
        if (b.coreCounters[0]) b.coreCounters[0]->setValue(v);
        b.delta = v - b.totalCount;
        b.totalCount = v;
        if (interval) b.rate = b.delta * 1000 / interval;
        b.active = b.delta != 0;
        any = any || b.active;
    };
    control(scp_, scp_ticks);
    control(mcp_, mcp_ticks);
    if (hostMs_) perfIndex_ = static_cast<float>(simMs_) / static_cast<float>(hostMs_);
    simMs_ = hostMs_ = 0;
    if (!any) {
        perfIndex_ = 0;
        startTime_ += interval;
    }
    lastUpdate_ = now;
    updateGeneralValues(now);
    refreshClusterCaptions(selected_);
    updateSelectedClusterValues(selected_);
}

void Component__Visualisation_sdl2::updateGeneralValues(uint32_t now) {
    if (!timeValue_) return;
    scp_.redraw_values(scpTotals_);
    if (intParameter("num_cps") > 1) mcp_.redraw_values(mcpTotals_);
    if (showTotalTime_) {
        timeValue_->setText(vis::formatElapsed(now - startTime_));
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%01.2f", static_cast<double>(perfIndex_));
        timeValue_->setText(buf);
    }
    uint32_t sum = 0;
    for (uint32_t t : temperatures_) sum += t;
    // No cluster: nothing to average over.
    temperatureValue_->setText(std::to_string(clusterCount_ ? sum / clusterCount_ : 0));
}

void Component__Visualisation_sdl2::updateSelectedClusterValues(int c) {
    if (!validCluster(c)) return;
    vis::ClusterState& b = clusters_[static_cast<size_t>(c)];
    b.redraw_values(showTotals_[static_cast<size_t>(c)]);
    if (b.frequencyValue) b.frequencyValue->setText(b.mhz(b.frequency));
}

void Component__Visualisation_sdl2::clearStatistics() {
    auto clear = [](vis::ClusterState& b) {
        b.totalCount = b.delta = b.rate = 0;
        b.active = false;
        b.runStates.fill(0);
        b.scrollOffset = 0;
    };
    clear(scp_);
    if (intParameter("num_cps") > 1) clear(mcp_);
    for (unsigned c = 0; c < clusterCount_; ++c) clear(clusters_[c]);
}

Component__Visualisation_sdl2::PanelView Component__Visualisation_sdl2::panels() const {
    return PanelView{treeView_.get(),      rateCaption_.get(),      captureCaption_.get(), captureHint_.get(),
                     timeCaption_.get(),   timeValue_.get(),        temperatureValue_.get(), rateButton_.get(),
                     poresetButton_.get(), &scp_,                   &mcp_,                 clusters_.data(),
                     selected_,            rateLimit_,              slack_,                perfIndex_};
}

} // namespace Quorvel_Top_NMS
