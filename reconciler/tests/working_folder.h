#pragma once
// A fresh folder of one test, which its set-up makes the working directory: when the fixture
// goes, the working directory is the one before again and the folder goes with all in it.

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "vp_testing/child_process.h"

class WorkingFolder {
public:
    WorkingFolder() {
        char here[PATH_MAX];
        before_ = getcwd(here, sizeof here) ? here : "/";
        const char* tmp = getenv("TMPDIR");
        hadTmp_ = tmp != nullptr;
        tmp_ = tmp ? tmp : "";
        // A death test's child runs the test afresh and dies without its destructors: its folder
        // is made inside this one, so it goes with it.
        setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    ~WorkingFolder() {
        if (hadTmp_)
            setenv("TMPDIR", tmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        if (chdir(before_.c_str()) != 0 && chdir("/") != 0)
            return;
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    const std::string& path() const { return dir_.path(); }

private:
    std::string before_, tmp_;
    bool hadTmp_ = false;
    vp_testing::TempDir dir_;
};
