// What overlap-inspect found, and its two ways of printing it: a table or JSON.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "BoundaryJudge.h"

enum RunPlace {
    kRunUnknown,    // not judged (an error)
    kRunFirst,      // the first image inspected
    kRunContinues,  // holds the tail of the frame before it: the same run as the image before
    kRunStartsNew,  // no lead-in after the first image: a gap in the frames started a new run
    kRunEarlier,    // older than the image before it in name order: left from an earlier run
};

enum SameAsNext { kSameUnknown, kSameYes, kSameNo };

struct ImageReport {
    std::string file;
    std::string error;  // empty when the image was judged
    int32_t width;
    int32_t height;
    uint32_t bitsPerPixel;
    int64_t modifiedNs;
    RunPlace run;
    std::vector<BoundaryVerdict> boundaries;
    SameAsNext sameAsNext;
    int32_t nextFirstDifferingRow;  // in the next image's rows
    int32_t nextDifferingRows;
    std::string nextNotComparedWhy;  // why it could not be compared with the next image of its run
    // The likeliest break of the image's last whole frame, where judging its boundaries searched
    // that frame: a run whose frames do not continue need not search it again.
    bool lastFrameSearched;
    FrameBreak lastFrameBreak;
};

// Images [firstImage, endImage) of report->images, one run of consecutive frames.
struct RunReport {
    size_t firstImage;
    size_t endImage;
    bool continuous;  // false: the content does not continue across the run's boundaries
};

struct InspectReport {
    int32_t frameHeight;
    std::vector<ImageReport> images;
    std::vector<RunReport> runs;
};

// 0 all seamless and neighbours agree, 1 something suspicious, 2 an error.
int ReportExitStatus(const InspectReport* report);

void PrintReportTable(const InspectReport* report);
void PrintReportJson(const InspectReport* report);
