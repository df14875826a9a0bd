// Sample customers and goods for a first start.
//
// The program carries no data of its own. When the customer file does not
// exist yet, FillSampleData creates it (and the goods file) from the CSV in
// the program's assets, so a fresh machine shows a populated customer list.
// Lines: "C,id,name,suburb,phone,YYYY-MM-DD" and "G,customer id,goods";
// "#" starts a comment; a malformed line is skipped.
//
// Thread-safety: call on the program's first thread before windows open.
#pragma once

#include <string>

namespace sums::app {

// Off unless the program turns it on: sumsdemo does, and its option
// --no-sample-data turns it off again. Library users and tests that start
// the dictionary get no invented customers unless they ask for them.
void SetSampleDataEnabled(bool enabled);
bool SampleDataEnabled();

// When the customer file (in the working directory) is missing, creates it
// and the goods file and fills them from `csv` (default: the asset
// "sample_customers.csv"). Returns the number of customers added; 0 when the
// file existed or the CSV could not be read.
int FillSampleData(const std::string& csv = {});

}  // namespace sums::app
