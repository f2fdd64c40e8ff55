-- The server's rights on an archive: every account of 系统管理员 is a login
-- role of its own with its own password, and the server, not the program,
-- decides what each may do. Run by the database's owner (who needs
-- CREATEROLE), after the archive's tables.
--
-- Roles are the cluster's, so their names carry the database's name D:
--   "D.login"   logs in to list the account names (quellmark_accounts()),
--               nothing else; its password is kept on every branch computer
--   "D.normal"  a normal user's rights (no login of its own)
--   "D.super"   a super user's: D.normal's, and writing the notes and
--               managing the accounts (no login of its own)
--   "D.<rowid>" the account of that rowid in 系统管理员: logs in with its
--               own password, a member of D.normal or of D.super
-- No program role owns anything, so none can alter, drop or truncate a table
-- or switch a trigger off; the password verifiers live in the server's own
-- catalogue, which only a server superuser reads, and 系统管理员.密码 is not
-- granted to anyone.

CREATE FUNCTION quellmark_role_prefix() RETURNS text LANGUAGE sql STABLE
    RETURN current_database() || '.';
CREATE FUNCTION quellmark_account_role(account bigint) RETURNS text LANGUAGE sql STABLE
    RETURN quellmark_role_prefix() || account::text;

DO $$
DECLARE
    prefix text := quellmark_role_prefix();
    g text;
BEGIN
    IF octet_length(prefix) > 40 THEN
        RAISE EXCEPTION '数据库的名字太长(%),服务器上的账户角色要以它开头:请用 40 字节以内的名字。', current_database();
    END IF;
    FOREACH g IN ARRAY ARRAY['login', 'normal', 'super'] LOOP
        IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = prefix || g) THEN
            EXECUTE format('CREATE ROLE %I %s NOINHERIT', prefix || g, CASE WHEN g = 'login' THEN 'LOGIN' ELSE 'NOLOGIN' END);
        END IF;
    END LOOP;
    -- A super user's role has a normal user's rights through membership.
    EXECUTE format('ALTER ROLE %I INHERIT', prefix || 'super');
    EXECUTE format('GRANT %I TO %I', prefix || 'normal', prefix || 'super');

    -- Whatever another role was given here before (a role that all branch
    -- computers shared, say) is taken back.
    FOR g IN SELECT DISTINCT r.rolname FROM (
                 SELECT (aclexplode(relacl)).grantee AS oid FROM pg_class
                 WHERE relacl IS NOT NULL AND relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema())
                 UNION SELECT (aclexplode(proacl)).grantee FROM pg_proc
                 WHERE proacl IS NOT NULL AND pronamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema())
                 UNION SELECT (aclexplode(datacl)).grantee FROM pg_database WHERE datname = current_database()
                 UNION SELECT (aclexplode(nspacl)).grantee FROM pg_namespace WHERE nspname = current_schema()
             ) a JOIN pg_roles r ON r.oid = a.oid
             WHERE r.oid <> (SELECT datdba FROM pg_database WHERE datname = current_database())
             AND r.rolname <> 'pg_database_owner' AND NOT r.rolsuper AND left(r.rolname, length(prefix)) <> prefix LOOP
        EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA %I FROM %I', current_schema(), g);
        EXECUTE format('REVOKE ALL ON ALL SEQUENCES IN SCHEMA %I FROM %I', current_schema(), g);
        EXECUTE format('REVOKE ALL ON ALL FUNCTIONS IN SCHEMA %I FROM %I', current_schema(), g);
        EXECUTE format('REVOKE ALL ON SCHEMA %I FROM %I', current_schema(), g);
        EXECUTE format('REVOKE ALL ON DATABASE %I FROM %I', current_database(), g);
    END LOOP;

    -- Nobody but these roles connects, and nobody makes objects here.
    EXECUTE format('REVOKE ALL ON DATABASE %I FROM PUBLIC', current_database());
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO %I, %I, %I', current_database(), prefix || 'login', prefix || 'normal', prefix || 'super');
    EXECUTE format('REVOKE CREATE ON SCHEMA %I FROM PUBLIC', current_schema());
    EXECUTE format('GRANT USAGE ON SCHEMA %I TO %I, %I', current_schema(), prefix || 'normal', prefix || 'login');
    EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA %I FROM PUBLIC', current_schema());
    EXECUTE format('REVOKE ALL ON ALL SEQUENCES IN SCHEMA %I FROM PUBLIC', current_schema());

    -- What the windows write: the farmers (and their photos), the
    -- departments, the company and the lookup lists.
    FOR g IN SELECT relname FROM pg_class
             WHERE relkind = 'r' AND relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema())
             AND relname IN ('农户详细资料', '农户照片', '隶属部门', '公司信息', '民族', '籍贯', '政治面貌', '户口性质', '乡(镇)', '村', '组',
                             '项目1', '单位1', '品种1', '项目2', '单位2', '品种2', '状态') LOOP
        EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON %I TO %I', g, prefix || 'normal');
    END LOOP;
    EXECUTE format('GRANT SELECT ON v农户详细资料, 可查询列表清单, "Note" TO %I', prefix || 'normal');
    EXECUTE format('GRANT INSERT, UPDATE, DELETE ON "Note" TO %I', prefix || 'super');
    -- The accounts: names and types, never the password column; written
    -- only through the functions below.
    EXECUTE format('GRANT SELECT (用户名, 权限, rowid) ON 系统管理员 TO %I', prefix || 'normal');
    -- Every write moves the data version on (quellmark_wrote()).
    EXECUTE format('GRANT USAGE, SELECT ON SEQUENCE quellmark_data_version TO %I', prefix || 'normal');
    -- The change history (schema-server-history.sql), when the archive has
    -- it: read, and the program's two functions of it; never written.
    IF to_regclass('修改记录') IS NOT NULL THEN
        EXECUTE format('GRANT SELECT ON 修改记录, 修改记录链 TO %I', prefix || 'normal');
        EXECUTE format('GRANT EXECUTE ON FUNCTION quellmark_history_note(text, text, text), quellmark_history_begin_batch() TO %I',
                       prefix || 'normal');
    END IF;
END
$$;

-- The accounts' names and their roles: what the login window lists and
-- connects as, before anyone has logged in.
DO $$
DECLARE
    prefix text := quellmark_role_prefix();
    path text := format('%I, pg_catalog, pg_temp', current_schema());
BEGIN
    EXECUTE format($f$
CREATE FUNCTION quellmark_accounts() RETURNS TABLE (用户名 quellmark_nocase_16, 角色 text)
    LANGUAGE sql STABLE SECURITY DEFINER SET search_path = %s
    AS 'SELECT 用户名, quellmark_account_role(rowid) FROM 系统管理员'
$f$, path);

    -- Adds (account null) or changes an account: its name, its type (null:
    -- kept) and its password as a SCRAM verifier made by the client (null:
    -- kept). A normal user may change only his own name and password. The
    -- account's role follows in the same transaction: made, its password
    -- set, a member of the one group its type names.
    EXECUTE format($f$
CREATE FUNCTION quellmark_account_save(account bigint, name text, super integer, verifier text) RETURNS bigint
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = %s AS $b$
DECLARE
    prefix text := quellmark_role_prefix();
    -- The database's owner makes the roles of the accounts at the upgrade.
    caller_owner boolean := pg_has_role(session_user, (SELECT datdba FROM pg_database WHERE datname = current_database()), 'MEMBER');
    caller_super boolean := caller_owner OR pg_has_role(session_user, prefix || 'super', 'MEMBER');
    own bigint;
    saved bigint;
    kind integer;
    role text;
    g record;
BEGIN
    IF NOT caller_super AND NOT pg_has_role(session_user, prefix || 'normal', 'MEMBER') THEN
        RAISE EXCEPTION '权限不足' USING ERRCODE = '42501';
    END IF;
    IF verifier IS NOT NULL AND verifier !~ '^SCRAM-SHA-256\$[0-9]{4,7}:[A-Za-z0-9+/]+=*\$[A-Za-z0-9+/]+=*:[A-Za-z0-9+/]+=*$' THEN
        RAISE EXCEPTION '密码只能以 SCRAM 校验值交给服务器' USING ERRCODE = '22023';
    END IF;
    SELECT a.rowid INTO own FROM 系统管理员 a WHERE quellmark_account_role(a.rowid) = session_user;
    IF NOT caller_super AND (account IS NULL OR account IS DISTINCT FROM own OR coalesce(super, 0) <> 0) THEN
        RAISE EXCEPTION '权限不足' USING ERRCODE = '42501';
    END IF;
    -- Names stay unique (the login window lists them), whoever calls.
    IF name IS NOT NULL AND EXISTS (SELECT 1 FROM 系统管理员 a WHERE a.用户名 = name AND a.rowid IS DISTINCT FROM account) THEN
        RAISE EXCEPTION '用户名已存在' USING ERRCODE = '23505';
    END IF;
    IF account IS NULL THEN
        IF verifier IS NULL THEN RAISE EXCEPTION '新账户需要密码' USING ERRCODE = '22023'; END IF;
        INSERT INTO 系统管理员 (用户名, 密码, 权限) VALUES (name, NULL, coalesce(super, 0)) RETURNING rowid INTO saved;
    ELSE
        UPDATE 系统管理员 SET 用户名 = coalesce(name, 用户名), 密码 = NULL, 权限 = coalesce(super, 权限) WHERE rowid = account RETURNING rowid INTO saved;
        IF saved IS NULL THEN RAISE EXCEPTION '没有这个账户' USING ERRCODE = 'P0002'; END IF;
    END IF;
    SELECT 权限 INTO kind FROM 系统管理员 WHERE rowid = saved;
    role := quellmark_account_role(saved);
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = role) THEN
        EXECUTE format('CREATE ROLE %%I LOGIN INHERIT', role);
    END IF;
    IF verifier IS NOT NULL THEN
        EXECUTE format('ALTER ROLE %%I LOGIN PASSWORD %%L', role, verifier);
    END IF;
    -- A member of exactly one group: a demoted account loses the super
    -- user's rights here, in the caller's transaction.
    FOR g IN SELECT m.roleid::regrole::text AS name FROM pg_auth_members m
             WHERE m.member = (SELECT oid FROM pg_roles WHERE rolname = role) LOOP
        EXECUTE format('REVOKE %%s FROM %%I', g.name, role);
    END LOOP;
    EXECUTE format('GRANT %%I TO %%I', prefix || CASE WHEN kind <> 0 THEN 'super' ELSE 'normal' END, role);
    RETURN saved;
END
$b$
$f$, path);

    -- Deletes an account and its role, in the caller's transaction.
    EXECUTE format($f$
CREATE FUNCTION quellmark_account_delete(account bigint) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = %s AS $b$
DECLARE
    prefix text := quellmark_role_prefix();
BEGIN
    IF NOT pg_has_role(session_user, prefix || 'super', 'MEMBER')
       AND NOT pg_has_role(session_user, (SELECT datdba FROM pg_database WHERE datname = current_database()), 'MEMBER') THEN
        RAISE EXCEPTION '权限不足' USING ERRCODE = '42501';
    END IF;
    DELETE FROM 系统管理员 WHERE rowid = account;
    EXECUTE format('DROP ROLE IF EXISTS %%I', quellmark_account_role(account));
END
$b$
$f$, path);

    EXECUTE 'REVOKE ALL ON FUNCTION quellmark_accounts(), quellmark_account_save(bigint, text, integer, text), '
            'quellmark_account_delete(bigint) FROM PUBLIC';
    EXECUTE format('GRANT EXECUTE ON FUNCTION quellmark_accounts() TO %I, %I', prefix || 'login', prefix || 'normal');
    EXECUTE format('GRANT EXECUTE ON FUNCTION quellmark_account_save(bigint, text, integer, text) TO %I', prefix || 'normal');
    EXECUTE format('GRANT EXECUTE ON FUNCTION quellmark_account_delete(bigint) TO %I', prefix || 'super');
END
$$;
