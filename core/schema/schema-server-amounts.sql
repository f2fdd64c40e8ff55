-- Version 9 of an archive on a server: the amounts that the summaries sum,
-- beside the department, so that a summary by department is read from the
-- index alone (an index-only scan) and not from the farmers' long rows.
--
-- schema-server.sql and the other later parts run before this; the upgrade
-- of a version-8 archive runs it alone.

CREATE INDEX 农户_金额 ON 农户详细资料 (隶属部门) INCLUDE (家庭人口, "承包土地(亩)", 核定借款额度,
    "欠信用社贷(万元)", "民间借贷(万元)", "收入(元)1", "收入(元)2");
