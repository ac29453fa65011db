// GetWSParameters: method, path, host and SOAP action read from a task's HTTP request header block.
#pragma once

#include "ZvrString.h"

// Reads the lines of `headerText` up to its last line feed (text after it is not examined): the
// line holding "POST" or "GET" gives method and path, the line holding "Host" the host, the line
// holding "SOAPAction" the action. A parameter whose line is absent keeps its value. A text without
// any line feed raises the string's index error (code 87). Failures leave as CZvrException* with
// "global::GetWSParameters" in their trail.
void GetWSParameters(CZvrString headerText, CZvrString& method, CZvrString& path, CZvrString& host,
                     CZvrString& soapAction);

// Leading spaces and line feeds and trailing spaces removed; no other white space.
CZvrString TrimHeaderText(const CZvrString& text);
